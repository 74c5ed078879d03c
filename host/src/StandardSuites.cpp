/*
 * Supplies the host side of eight standard plug-in suites and registers them under their names and
 * versions; six suite records are built from the functions here. Most callbacks first ask the
 * active host's fault hook for a code under the callback's own name and return it when nonzero, so
 * a single named call can be made to fail. Callbacks bound to an effect find their EffectInstance
 * through Host::InstanceOf and change its params, its supported pixel formats or read its sequence
 * data. Info text goes to the host's default instance instead. Every call reaches the host through
 * H().
 */
#include "StandardSuites.h"

#include <cstring>

#include "AEGP_Suites.h"
#include "AE_EffectSuites.h"
#include "HostCallbacks.h"
#include "host/Host.h"

namespace host {

namespace {

// Dereferences Host::Active() without a check, so a host must be active whenever the plug-in calls
// any callback below.
Host& H() { return *Host::Active(); }

// ----------------------------------------------------- PF Param Utils 3

PF_Err UpdateParamUi(PF_ProgPtr effect_ref, PF_ParamIndex index, const PF_ParamDef* def) {
  // The fault hook is asked before the arguments are checked: a nonzero code it yields for this
  // name is returned in place of the call's work.
  if (const A_long fault = H().Faults().Consume("PF_UpdateParamUI")) return fault;
  EffectInstance* instance = Host::InstanceOf(effect_ref);
  if (instance == nullptr || def == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // The index must name an existing parameter: with three params, 0 to 2 pass and 3 gives
  // PF_Err_INVALID_INDEX. The negative check comes first so the cast to size_t cannot turn -1 into
  // a huge value.
  if (index < 0 || static_cast<std::size_t>(index) >= instance->params.size()) {
    return PF_Err_INVALID_INDEX;
  }
  // The host takes over how the parameter is shown, not its value.
  PF_ParamDef& shown = instance->params[static_cast<std::size_t>(index)];
  // Only the flags and the name are taken from def; the stored value fields are left as they were.
  shown.ui_flags = def->ui_flags;
  // The whole fixed buffer is copied, and then its last byte is forced to NUL. A name that fills
  // the buffer with no terminator therefore still ends inside it.
  std::memcpy(shown.name, def->name, sizeof shown.name);
  shown.name[sizeof shown.name - 1] = '\0';
  return PF_Err_NONE;
}

PF_Err GetCurrentState(PF_ProgPtr /*effect_ref*/, PF_ParamIndex /*index*/,
                       const A_Time* /*start*/, const A_Time* /*duration*/, PF_State* state) {
  if (const A_long fault = H().Faults().Consume("PF_GetCurrentState")) return fault;
  // Every state comes back as zero bytes, so AreStatesIdentical reports any two states taken here
  // as the same.
  std::memset(state, 0, sizeof *state);
  return PF_Err_NONE;
}

PF_Err AreStatesIdentical(PF_ProgPtr /*effect_ref*/, const PF_State* first,
                          const PF_State* second, A_Boolean* same) {
  *same = std::memcmp(first, second, sizeof *first) == 0;
  return PF_Err_NONE;
}

// ---------------------------------------------------- PF Pixel Format 1

PF_Err AddSupportedPixelFormat(PF_ProgPtr effect_ref, PrPixelFormat format) {
  if (const A_long fault = H().Faults().Consume("AddSupportedPixelFormat")) return fault;
  EffectInstance* instance = Host::InstanceOf(effect_ref);
  if (instance == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // Formats are appended in call order with no duplicate check, so adding one format twice lists
  // it twice until ClearSupportedPixelFormats empties the list.
  instance->supported_pixel_formats.push_back(format);
  return PF_Err_NONE;
}

PF_Err ClearSupportedPixelFormats(PF_ProgPtr effect_ref) {
  if (const A_long fault = H().Faults().Consume("ClearSupportedPixelFormats")) return fault;
  EffectInstance* instance = Host::InstanceOf(effect_ref);
  if (instance == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  instance->supported_pixel_formats.clear();
  return PF_Err_NONE;
}

// Worlds the host registered keep their format; any other world is 8-bit.
PrPixelFormat FormatOfWorld(const PF_EffectWorld* world) { return H().WorldFormatOf(world); }

// This and WorldPixelFormat answer alike through FormatOfWorld; they differ only in the fault name
// they consume.
PF_Err GetPixelFormat(const PF_EffectWorld* world, PrPixelFormat* format) {
  if (const A_long fault = H().Faults().Consume("GetPixelFormat")) return fault;
  if (world == nullptr || format == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *format = FormatOfWorld(world);
  return PF_Err_NONE;
}

// ------------------------------------------------------------ PF World 2

PF_Err NewWorld(PF_ProgPtr /*effect_ref*/, A_long /*width*/, A_long /*height*/,
                PF_Boolean /*clear*/, PF_PixelFormat /*format*/, PF_EffectWorld* /*world*/) {
  // Tintora never asks for worlds of its own.
  return PF_Err_INVALID_CALLBACK;
}

// Worlds cannot be made or freed here: both calls fail with PF_Err_INVALID_CALLBACK and consult no
// fault hook.
PF_Err DisposeWorld(PF_ProgPtr /*effect_ref*/, PF_EffectWorld* /*world*/) {
  return PF_Err_INVALID_CALLBACK;
}

PF_Err WorldPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* format) {
  if (const A_long fault = H().Faults().Consume("PF_GetPixelFormat")) return fault;
  if (world == nullptr || format == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *format = FormatOfWorld(world);
  return PF_Err_NONE;
}

// ------------------------------------------- PF Effect Sequence Data 1

PF_Err GetConstSequenceData(PF_ProgPtr effect_ref, PF_ConstHandle* sequence_data) {
  if (const A_long fault = H().Faults().Consume("PF_GetConstSequenceData")) return fault;
  EffectInstance* instance = Host::InstanceOf(effect_ref);
  // The instance's own sequence_data handle is handed back as it stands.
  if (instance == nullptr || sequence_data == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *sequence_data = instance->sequence_data;
  return PF_Err_NONE;
}

// ------------------------------------------------------- PF AE Adv App 2

PF_Err SetProjectDirty() { return H().Faults().Consume("PF_SetProjectDirty"); }
// Neither call marks or saves anything; the fault hook's result for its name is the call's whole
// result.
PF_Err SaveProject() { return H().Faults().Consume("PF_SaveProject"); }

// Replaces rather than appends, so the last call wins. A null line is stored as an empty string,
// so InfoDrawText always leaves two lines and InfoDrawText3 three.
void ShowInfoLines(std::initializer_list<const A_char*> lines) {
  std::vector<std::string>& shown = H().DefaultInstance().info_panel_lines;
  shown.clear();
  for (const A_char* line : lines) shown.emplace_back(line != nullptr ? line : "");
}

PF_Err InfoDrawText(const A_char* line1, const A_char* line2) {
  if (const A_long fault = H().Faults().Consume("PF_InfoDrawText")) return fault;
  ShowInfoLines({line1, line2});
  return PF_Err_NONE;
}

PF_Err InfoDrawText3(const A_char* line1, const A_char* line2, const A_char* line3) {
  if (const A_long fault = H().Faults().Consume("PF_InfoDrawText3")) return fault;
  ShowInfoLines({line1, line2, line3});
  return PF_Err_NONE;
}

// ------------------------------------------------------- AEGP Utility 11

constexpr A_long kAegpPluginId = 4201;

A_Err ReportInfo(AEGP_PluginID /*plugin_id*/, const A_char* /*info*/) {
  return H().Faults().Consume("AEGP_ReportInfo");
}

A_Err RegisterWithAegp(AEGP_GlobalRefcon /*refcon*/, const A_char* /*name*/,
                       AEGP_PluginID* plugin_id) {
  if (const A_long fault = H().Faults().Consume("AEGP_RegisterWithAEGP")) return fault;
  if (plugin_id == nullptr) return A_Err_PARAMETER;
  *plugin_id = kAegpPluginId;
  // Every caller gets the same id and the host records it too, so a second registration changes
  // nothing.
  H().SetAegpPluginId(kAegpPluginId);
  return A_Err_NONE;
}

// Reports the host's configured version; no fault hook is consulted here.
A_Err GetDriverSpecVersion(A_short* major, A_short* minor) {
  *major = H().Config().version.major;
  *minor = H().Config().version.minor;
  return A_Err_NONE;
}

// The suite records. Each lives for the whole process.
const PF_HandleSuite2 kHandleSuite{
    UtilCallbacks()->host_new_handle, UtilCallbacks()->host_lock_handle,
    UtilCallbacks()->host_unlock_handle, UtilCallbacks()->host_dispose_handle,
    UtilCallbacks()->host_get_handle_size, UtilCallbacks()->host_resize_handle};
// Aggregate initialisation fills the suite fields by position, so each record's function order
// must match its struct's fields.
const PF_ParamUtilsSuite3 kParamUtilsSuite{UpdateParamUi, GetCurrentState, AreStatesIdentical};
const PF_PixelFormatSuite1 kPixelFormatSuite{AddSupportedPixelFormat, ClearSupportedPixelFormats,
                                             GetPixelFormat};
const PF_WorldSuite2 kWorldSuite{NewWorld, DisposeWorld, WorldPixelFormat};
const PF_EffectSequenceDataSuite1 kSequenceDataSuite{GetConstSequenceData};
const PF_AdvAppSuite2 kAdvAppSuite{SetProjectDirty, SaveProject, InfoDrawText, InfoDrawText3};
const AEGP_UtilitySuite11 kUtilitySuite{ReportInfo, RegisterWithAegp, GetDriverSpecVersion};

}  // namespace

// Registering again under the same name and version replaces the earlier pointer. The records
// pointed to are constants that last for the whole process.
void RegisterStandardSuites(SuiteRegistry& registry) {
  registry.Register(kPFHandleSuite, kPFHandleSuiteVersion2, &kHandleSuite);
  registry.Register(kPFANSISuite, kPFANSISuiteVersion1, &AnsiCallbacks());
  registry.Register(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3, &kParamUtilsSuite);
  registry.Register(kPFPixelFormatSuite, kPFPixelFormatSuiteVersion1, &kPixelFormatSuite);
  registry.Register(kPFWorldSuite, kPFWorldSuiteVersion2, &kWorldSuite);
  registry.Register(kPFEffectSequenceDataSuite, kPFEffectSequenceDataSuiteVersion1,
                    &kSequenceDataSuite);
  registry.Register(kPFAdvAppSuite, kPFAdvAppSuiteVersion2, &kAdvAppSuite);
  registry.Register(kAEGPUtilitySuite, kAEGPUtilitySuiteVersion11, &kUtilitySuite);
}

}  // namespace host
