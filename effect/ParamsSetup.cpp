/*
 * Registers the effect's controls with the host and later adjusts how they are shown. ParamsSetup
 * appends the eight visible controls in index order, then the legacy and current hidden records,
 * then registers the custom UI. SetParamEnabled and SetParamVisible push a modified copy of a
 * parameter's UI flags to the host, and in After Effects visibility also reaches the parameter's
 * stream. PrepareParamsUI and OverrideUpdateParamsUI use them, reading the global data and stored
 * record through handles locked only for the call, to hide the timestamp, show Reconnect and
 * enable Match Here and Save LUT.
 */
#include "ParamsSetup.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#include "GlobalData.h"
#include "HostCallChain.h"
#include "HostNames.h"
#include "LockedHandle.h"
#include "Params.h"
#include "ProductIdentity.h"
#include "ScopedAegpEffect.h"
#include "StoredState.h"
#include "StyleLayerStream.h"
#include "Suites.h"
#include "Log.h"

namespace {

// The largest value the hidden timestamp holds: the 32-bit float 0x54146DF6.
constexpr PF_FpShort kTimestampMax = 2549999992832.0f;
// Pins the literal to exactly that 32-bit pattern, so the slider's maximum cannot drift through a
// different rounding of the decimal.
static_assert(std::bit_cast<std::uint32_t>(kTimestampMax) == 0x54146DF6u);
constexpr PF_ValueDisplayFlags kTimestampDisplayFlags = 0x0002;
constexpr PF_ValueDisplayFlags kIntensityDisplayFlags = 0x0200;
// The hidden records get no effect-controls UI and stay invisible; they only carry data.
constexpr PF_ParamUIFlags kHiddenRecordUiFlags = PF_PUI_NO_ECW_UI | PF_PUI_INVISIBLE;

// Names are cut to the name field: 31 characters and a zero.
void SetName(PF_ParamDef& def, const char* name) {
  // A 40-character name keeps its first 31 characters and gets its zero at index 31; shorter names
  // are copied whole.
  const std::size_t length = std::min(std::strlen(name), sizeof(def.name) - 1);
  std::memcpy(def.name, name, length);
  def.name[length] = '\0';
}

// The disk id goes into uu.id, and SUPERVISE makes the host tell the effect when the button is
// pressed; the label pointer is kept, so it must outlive the parameter, as string literals do.
PF_ParamDef Button(A_long disk_id, const char* name, const char* label, PF_ParamUIFlags ui_flags) {
  PF_ParamDef def{};
  def.param_type = PF_Param_BUTTON;
  def.uu.id = disk_id;
  SetName(def, name);
  def.u.button_d.u.namesptr = label;
  def.flags = PF_ParamFlag_SUPERVISE;
  def.ui_flags = ui_flags;
  return def;
}

// The valid and slider ranges are both 0 .. max, and the default equals the starting value;
// Intensity, for example, gets 0 .. 200, starting at 100 with two decimals.
PF_ParamDef FloatSlider(A_long disk_id, const char* name, PF_FpShort max, PF_FpShort value,
                        A_short precision, PF_ValueDisplayFlags display_flags) {
  PF_ParamDef def{};
  def.param_type = PF_Param_FLOAT_SLIDER;
  def.uu.id = disk_id;
  SetName(def, name);
  PF_FloatSliderDef& slider = def.u.fs_d;
  slider.valid_min = slider.slider_min = 0;
  slider.valid_max = slider.slider_max = max;
  slider.value = value;
  slider.dephault = value;
  slider.precision = precision;
  slider.display_flags = display_flags;
  slider.curve_tolerance = AEFX_AUDIO_DEFAULT_CURVE_TOLERANCE;
  return def;
}

PF_ParamDef StyleLayer() {
  PF_ParamDef def{};
  def.param_type = PF_Param_LAYER;
  def.uu.id = DISK_ID_STYLE_LAYER;
  SetName(def, "Color Style Image");
  // Starts with no layer chosen; SUPERVISE lets the effect see when a layer is picked, which
  // decides whether Match Here is enabled.
  def.u.ld.dephault = PF_LayerDefault_NONE;
  def.flags = PF_ParamFlag_SUPERVISE;
  return def;
}

PF_ParamDef PreviewPanel() {
  PF_ParamDef def{};
  def.param_type = PF_Param_NO_DATA;
  def.uu.id = DISK_ID_PREVIEW_PANEL;
  SetName(def, "Style & Reference Images");
  // A data-less parameter whose control the effect draws itself in a kPreviewWidth by
  // kPreviewHeight area.
  def.ui_flags = PF_PUI_CONTROL | PF_PUI_DONT_ERASE_CONTROL;
  def.ui_width = kPreviewWidth;
  def.ui_height = kPreviewHeight;
  return def;
}

PF_ParamDef HiddenRecord(A_long disk_id, A_short arb_id, const char* name, PF_Handle dephault,
                         void* refcon) {
  PF_ParamDef def{};
  def.param_type = PF_Param_ARBITRARY_DATA;
  def.uu.id = disk_id;
  SetName(def, name);
  def.u.arb_d.id = arb_id;
  def.u.arb_d.dephault = dephault;
  // The value starts null; `dephault` is the record the host starts from, and CANNOT_TIME_VARY
  // keeps one record for all times instead of keyframes.
  def.u.arb_d.value = nullptr;
  def.u.arb_d.refconPV = refcon;
  def.flags = PF_ParamFlag_CANNOT_TIME_VARY;
  def.ui_flags = kHiddenRecordUiFlags;
  def.ui_width = 1;
  def.ui_height = 1;
  return def;
}

// The visible controls, indices 1 to 8, in order.
PF_ParamDef VisibleParam(PF_ParamIndex index) {
  // Only called with indices 1 to 8, so the default branch stands for PARAM_INTENSITY.
  switch (index) {
    case PARAM_HELP_BTN:
      return Button(DISK_ID_HELP_BTN, "We're here if you need us :)", "Help / Contact", PF_PUI_NONE);
    case PARAM_RECONNECT_BTN:
      return Button(DISK_ID_RECONNECT_BTN, "Start QUILLON and then: ", "Reconnect", PF_PUI_NONE);
    case PARAM_CONNECTION_TIMESTAMP:
      return FloatSlider(DISK_ID_CONNECTION_TIMESTAMP, "Connection Timestamp", kTimestampMax, 0, 0,
                         kTimestampDisplayFlags);
    case PARAM_STYLE_LAYER:
      return StyleLayer();
    case PARAM_PREVIEW_PANEL:
      return PreviewPanel();
    case PARAM_MATCH_HERE_BTN:
      // Both action buttons start disabled; OverrideUpdateParamsUI enables them once a style layer
      // or a valid LUT exists.
      return Button(DISK_ID_MATCH_HERE_BTN, "", "Match Here", PF_PUI_DISABLED);
    case PARAM_SAVE_LUT_BTN:
      return Button(DISK_ID_SAVE_LUT_BTN, "", "Save LUT", PF_PUI_DISABLED);
    default:
      return FloatSlider(DISK_ID_INTENSITY, "Intensity", 200, 100, 2, kIntensityDisplayFlags);
  }
}

// Adds a hidden record parameter. The host owns the default once it took
// the parameter; a parameter it refused leaves the default to us.
PF_Err AddHiddenRecord(PF_InData* in_data, const PF_HandleSuite2* handles, PF_ParamDef def) {
  // Index -1 appends, so parameters must be added in the order of their indices.
  const PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def);
  if (err != PF_Err_NONE && def.u.arb_d.dephault != nullptr) {
    handles->host_dispose_handle(def.u.arb_d.dephault);
  }
  return err;
}

// The usable shared client, or null when there is no global data.
std::shared_ptr<QLN::Rest> UsableClient(const GlobalData* global) {
  if (global == nullptr || global->client == nullptr) return nullptr;
  return global->client->Acquire();
}

}  // namespace

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data) {
  SuiteCache suites(in_data->pica_basicP);
  const PF_HandleSuite2* handles = suites.Get<PF_HandleSuite2>();
  // The loop relies on the visible indices being consecutive from PARAM_HELP_BTN to
  // PARAM_INTENSITY.
  for (PF_ParamIndex index = PARAM_HELP_BTN; index <= PARAM_INTENSITY; ++index) {
    PF_ParamDef def = VisibleParam(index);
    if (const PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def)) return err;
  }

  // A failed legacy record is only logged here: the parameter is still added, with a null default,
  // so the later parameters keep their indices, and the error is returned once both records are
  // in.
  PF_Handle legacy = nullptr;
  const PF_Err legacy_err = NewLegacyRecord(in_data, &legacy);
  LogHostError(legacy_err);
  if (const PF_Err err = AddHiddenRecord(
          in_data, handles,
          HiddenRecord(DISK_ID_ARB_DATA_OLD1, kArbDataOld1Id, "ArbData_Old1", legacy, kLegacyRecordRefcon))) {
    return err;
  }

  PF_Handle stored = nullptr;
  PF_Err stored_err = PF_Err_NONE;
  // The current record is only made when the legacy one was; otherwise its parameter is added with
  // a null default.
  if (legacy_err == PF_Err_NONE) {
    stored_err = NewStoredStateRecord(in_data, &stored);
    LogHostError(stored_err);
  }
  if (const PF_Err err = AddHiddenRecord(
          in_data, handles,
          HiddenRecord(DISK_ID_ARB_DATA, kArbDataId, "ArbData", stored, kStoredStateRefcon))) {
    return err;
  }
  // The legacy failure wins over the stored-record failure, and either one skips the custom UI
  // registration.
  if (legacy_err != PF_Err_NONE) return legacy_err;
  if (stored_err != PF_Err_NONE) return stored_err;

  PF_CustomUIInfo custom_ui{};
  // EFFECT events let the preview panel's custom control receive draw and click events in the
  // effect controls.
  custom_ui.events = PF_CustomEFlag_EFFECT;
  if (const PF_Err err = in_data->inter.register_ui(in_data->effect_ref, &custom_ui)) {
    LogHostError(err);
    return err;
  }
  // Counts the host-defined input at index 0, so 10 added parameters make 11.
  out_data->num_params = PARAM_COUNT;
  return PF_Err_NONE;
}

PF_Err SetParamEnabled(PF_InData* in_data, PF_ParamDef* params[], PF_ParamIndex index, bool enabled) {
  SuiteCache suites(in_data->pica_basicP);
  // The change is made on a copy and sent through PF_UpdateParamUI; the params array itself is
  // left as it was.
  PF_ParamDef shown = *params[index];
  shown.ui_flags = enabled ? (shown.ui_flags & ~PF_PUI_DISABLED) : (shown.ui_flags | PF_PUI_DISABLED);
  const PF_Err err =
      suites.Get<PF_ParamUtilsSuite3>()->PF_UpdateParamUI(in_data->effect_ref, index, &shown);
  LogHostError(err);
  return err;
}

namespace {

// After Effects keeps a stream per parameter; hiding a control also hides
// its stream (for example in the timeline).
PF_Err SetStreamHidden(AEGP_PluginID plugin_id, PF_InData* in_data, PF_ParamIndex index, bool hidden) {
  SuiteCache suites(in_data->pica_basicP);
  PF_Err first = PF_Err_NONE;
  // Logs every failure, keeps only the first as the result, and returns whether the call succeeded
  // so the steps below can chain on it.
  auto keep = [&first](PF_Err err) {
    if (err != PF_Err_NONE) {
      LogHostError(err);
      if (first == PF_Err_NONE) first = err;
    }
    return err == PF_Err_NONE;
  };
  AEGP_EffectRefH effect = nullptr;
  AEGP_StreamRefH stream = nullptr;
  const auto* streams = suites.Get<AEGP_StreamSuite10>();
  // Each step runs only when the one before succeeded and produced a handle, so the flag is set
  // only on a real stream.
  if (keep(suites.Get<AEGP_PFInterfaceSuite1>()->AEGP_GetNewEffectForEffect(plugin_id, in_data->effect_ref,
                                                                            &effect)) &&
      effect != nullptr &&
      keep(streams->AEGP_GetNewEffectStreamByIndex(plugin_id, effect, index, &stream)) &&
      stream != nullptr) {
    // The false argument keeps the change out of the undo history.
    keep(suites.Get<AEGP_DynamicStreamSuite5>()->AEGP_SetDynamicStreamFlag(
        stream, AEGP_DynStreamFlag_HIDDEN, false, hidden));
  }
  // Whatever was obtained is disposed of even after a failure; a failed disposal is only returned
  // when nothing failed before.
  if (effect != nullptr) keep(suites.Get<AEGP_EffectSuite4>()->AEGP_DisposeEffect(effect));
  if (stream != nullptr) keep(streams->AEGP_DisposeStream(stream));
  return first;
}

}  // namespace

PF_Err SetParamVisible(AEGP_PluginID plugin_id, PF_InData* in_data, PF_ParamDef* params[],
                       PF_ParamIndex index, bool visible) {
  PF_Err err = PF_Err_NONE;
  {
    SuiteCache suites(in_data->pica_basicP);
    PF_ParamDef shown = *params[index];
    shown.ui_flags = visible ? (shown.ui_flags & ~PF_PUI_INVISIBLE) : (shown.ui_flags | PF_PUI_INVISIBLE);
    err = suites.Get<PF_ParamUtilsSuite3>()->PF_UpdateParamUI(in_data->effect_ref, index, &shown);
  }
  if (err != PF_Err_NONE) {
    LogHostError(err);
    return err;
  }
  // Other hosts have no AEGP streams, so the UI flag is all that changes there.
  if (!IsAfterEffects(in_data)) return PF_Err_NONE;
  return SetStreamHidden(plugin_id, in_data, index, !visible);
}

PF_Err PrepareParamsUI(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]) {
  SuiteCache suites(in_data->pica_basicP);
  LockedHandle<GlobalData> global(suites.Get<PF_HandleSuite2>(), in_data->global_data);
  const std::shared_ptr<QLN::Rest> client = UsableClient(global.get());
  // Without global data the plugin id is 0 and no client is known, so Reconnect stays hidden.
  const AEGP_PluginID plugin_id = global.get() != nullptr ? global->plugin_id : 0;

  // The timestamp only exists to make the host render again; never shown.
  PF_Err err = SetParamVisible(plugin_id, in_data, params, PARAM_CONNECTION_TIMESTAMP, false);
  if (err != PF_Err_NONE) {
    LogHostError(err);
    // A failure still asks for a redraw, and Reconnect is left as it was.
    out_data->out_flags |= PF_OutFlag_REFRESH_UI;
    return err;
  }
  // Reconnect makes sense only once the client had to start the companion.
  const bool launch_attempted = client != nullptr && client->launch_attempted.load();
  err = SetParamVisible(plugin_id, in_data, params, PARAM_RECONNECT_BTN, launch_attempted);
  LogHostError(err);
  // Set on both outcomes so the host redraws the controls with the new flags.
  out_data->out_flags |= PF_OutFlag_REFRESH_UI;
  return err;
}

namespace {

// The layer chosen as "Color Style Image" (0: none), read from its stream.
// A failed release counts like a failed read.
PF_Err ReadStyleLayerId(AEGP_PluginID plugin_id, PF_InData* in_data, AEGP_LayerIDVal& layer_id) {
  SuiteCache suites(in_data->pica_basicP);
  const auto* streams = suites.Get<AEGP_StreamSuite7>();
  HostCallChain calls;
  ScopedAegpEffect<AEGP_EffectSuite4> effect(suites, plugin_id, in_data->effect_ref, calls);
  StyleLayerStream style(*streams, plugin_id, effect.get(), calls);
  // The id is read before the stream and effect are released; the explicit releases put their
  // failures into `calls`.
  layer_id = style.layer_id();
  style.Release(calls);
  effect.Release(calls);
  return calls.result();
}

}  // namespace

PF_Err OverrideUpdateParamsUI(PF_InData* in_data, PF_OutData* /*out_data*/, PF_ParamDef* params[]) {
  SuiteCache suites(in_data->pica_basicP);
  const PF_HandleSuite2* handles = suites.Get<PF_HandleSuite2>();
  PF_Err result = PF_Err_NONE;
  {
    // Both handles stay locked only for this block; they are unlocked before the change flag below
    // is set.
    LockedStoredState state(handles, StoredStateHandle(params));
    LockedHandle<GlobalData> global(handles, in_data->global_data);
    StoredStateRecord* record = state.get();
    bool update_buttons = true;
    if (IsAfterEffects(in_data) && record != nullptr) {
      // In After Effects the black-frame mark is cleared on every update.
      record->black_frame = 0;
      AEGP_LayerIDVal layer_id = 0;
      const AEGP_PluginID plugin_id = global.get() != nullptr ? global->plugin_id : 0;
      result = ReadStyleLayerId(plugin_id, in_data, layer_id);
      const bool selected = layer_id > 0;
      // Logged only when the selection changes, not on every update.
      if ((record->style_selected != 0) != selected) {
        LOG_SOURCE(LogLevel::debug) << "Style Layer ID: " << layer_id;
      }
      record->style_selected = selected ? 1 : 0;
      // When the layer could not be read, the buttons keep their current state and the read's
      // error is returned.
      update_buttons = result == PF_Err_NONE;
    }
    if (update_buttons) {
      // Without a record nothing can be matched or saved yet.
      const bool can_match = record != nullptr && record->style_selected != 0;
      // Save LUT needs both a captured preview and a LUT marked valid by Match Here.
      const bool can_save = record != nullptr && record->preview_ready != 0 && record->lut_valid != 0;
      result = SetParamEnabled(in_data, params, PARAM_MATCH_HERE_BTN, can_match);
      if (result == PF_Err_NONE) result = SetParamEnabled(in_data, params, PARAM_SAVE_LUT_BTN, can_save);
    }
  }
  // Marks the stored record's parameter as changed, even when no record could be locked or a
  // button update failed, so the host takes the record's edits.
  params[PARAM_ARB_DATA]->uu.change_flags = PF_ChangeFlag_CHANGED_VALUE;
  return result;
}
