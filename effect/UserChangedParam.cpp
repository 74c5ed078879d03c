/*
 * Handles the host's user-changed-param command. ReplaceUserChangedParam locks the global data
 * and, outside Premiere, opens a scoped AEGP effect handle. It gets the shared client and runs the
 * help and reconnect buttons. It then locks the stored state record and lets RunRecordActions
 * dispatch the style layer change, Match Here and LUT export on it. Host failures gather in one
 * HostCallChain whose first error is returned, and a run past the first checks ends by asking for
 * a UI refresh.
 */
#include "UserChangedParam.h"

#include <chrono>
#include <cstdint>
#include <optional>

#include "GlobalData.h"
#include "HelpPage.h"
#include "HostCallChain.h"
#include "LutExport.h"
#include "MatchHere.h"
#include "Params.h"
#include "ProductIdentity.h"
#include "ScopedAegpEffect.h"
#include "StoredState.h"
#include "StyleLayerChange.h"
#include "Suites.h"
#include "Log.h"
#include "platform/OpenUrl.h"

namespace {

void OpenHelpPage(const PF_InData* in_data) {
  LOG_SOURCE(LogLevel::trace) << "Help contact";
  // Whether a browser shows it is not known; a missing one stays silent.
  platform::OpenUrl(HelpUrl(in_data->appl_id, in_data->version.major, HostAppYear()));
}

// Lets the client start the companion again on its next failed connection,
// and changes the hidden timestamp so that the host renders again.
void Reconnect(QLN::Rest& client, PF_ParamDef* params[]) {
  LOG_SOURCE(LogLevel::trace) << "Reconnect button";
  client.launch_attempted = false;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Seconds since the epoch, narrowed to 32 bits, become the slider's value.
  const auto seconds = static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
  params[PARAM_CONNECTION_TIMESTAMP]->u.fs_d.value = seconds;
  // Without this flag the host does not take up the value written here.
  params[PARAM_CONNECTION_TIMESTAMP]->uu.change_flags = PF_ChangeFlag_CHANGED_VALUE;
}

void MarkStoredStateChanged(PF_ParamDef* params[]) {
  // Flags the record parameter so the host picks up the record's in-place changes.
  params[PARAM_ARB_DATA]->uu.change_flags = PF_ChangeFlag_CHANGED_VALUE;
}

const char* ParamName(PF_ParamDef* params[], PF_ParamIndex index) {
  // Keeps logging away from slots outside the array; a negative index or PARAM_COUNT logs an empty
  // name.
  if (index < 0 || index >= PARAM_COUNT || params[index] == nullptr) return "";
  return params[index]->name;
}

// The actions that need the stored state record. Failures are kept in
// `calls`; the first suppresses the later actions.
void RunRecordActions(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_ParamIndex index,
                      GlobalData& global, StoredStateRecord& state, AEGP_EffectRefH effect, HostCallChain& calls) {
  if (index == PARAM_STYLE_LAYER || state.pending_style_change) {
    LOG_SOURCE(LogLevel::debug) << "Handling style layer change";
    // Skipped after an earlier failure, yet the flags below are still updated and the record is
    // still marked changed.
    if (calls.ok()) calls.Check(HandleStyleLayerChange(in_data, out_data, params, &global, &state, effect));
    // Premiere Pro has no layer id to read: a change means a choice.
    if (IsPremiere(in_data)) state.style_selected = 1;
    state.pending_style_change = 0;
    MarkStoredStateChanged(params);
  }
  if (index == PARAM_MATCH_HERE_BTN) {
    if (calls.ok()) calls.Check(HandleMatchHereButton(in_data, out_data, params, &global, &state, effect));
    MarkStoredStateChanged(params);
  }
  LOG_SOURCE(LogLevel::debug) << "Checking SAVE_LUT_BTN: param_index=" << index
                              << ", PARAM_SAVE_LUT_BTN=" << static_cast<int>(PARAM_SAVE_LUT_BTN);
  if (index == PARAM_SAVE_LUT_BTN) {
    if (calls.ok()) calls.Check(HandleExportLUTButton(in_data, out_data, &state));
    MarkStoredStateChanged(params);
  }
}

}  // namespace

PF_Err ReplaceUserChangedParam(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                               const PF_UserChangedParamExtra* extra) {
  SuiteCache suites(in_data->pica_basicP);
  const auto* handles = suites.Get<PF_HandleSuite2>();
  LockedHandle<GlobalData> global(handles, in_data->global_data);
  // Any missing piece stops here before anything is changed; out_flags stay untouched.
  if (global.get() == nullptr || global->client == nullptr || params == nullptr || extra == nullptr) {
    LogStatement(LogLevel::err) << "User action without global data or parameters";
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  const PF_ParamIndex index = extra->param_index;

  HostCallChain calls;
  std::optional<ScopedAegpEffect<AEGP_EffectSuite2>> effect;
  // Premiere gets no AEGP handle, and the record actions then receive null.
  if (!IsPremiere(in_data)) effect.emplace(suites, global->plugin_id, in_data->effect_ref, calls);

  LOG_SOURCE(LogLevel::debug) << "Current changed param index: " << index << ", name: " << ParamName(params, index);
  // Held as a shared_ptr for the rest of the command, so Reconnect works on a client that cannot
  // be destroyed meanwhile.
  const std::shared_ptr<QLN::Rest> client = global->client->Acquire();
  if (index == PARAM_HELP_BTN) OpenHelpPage(in_data);
  if (index == PARAM_RECONNECT_BTN) Reconnect(*client, params);

  {
    // The inner scope ends the record's lock before the refresh flag is set and the result is
    // returned.
    LockedStoredState state(handles, StoredStateHandle(params));
    LOG_SOURCE(LogLevel::debug) << "Got arbH: " << static_cast<const void*>(state.handle())
                                << ", arbP: " << static_cast<const void*>(state.get());
    if (state.get() != nullptr) {
      RunRecordActions(in_data, out_data, params, index, *global.get(), *state.get(),
                       effect ? effect->get() : nullptr, calls);
    } else {
      // Without the record no action can run; the host hears about it.
      calls.Check(PF_Err_OUT_OF_MEMORY);
    }
    // The AEGP effect is released after the actions that used it, while the record is still held.
    effect.reset();
  }
  out_data->out_flags |= PF_OutFlag_REFRESH_UI;
  return calls.result();
}
