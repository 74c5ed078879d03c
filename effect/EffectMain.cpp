/*
 * Every host call enters through EffectMain, which passes the library's fixed handler table to
 * DispatchEffectCommand. That function routes the command through DispatchToHandler, logs and
 * reports a failing result, and then always runs RunAfterDispatch, which does the real work of the
 * event and arbitrary-data commands that DispatchToHandler lets fall through to success. Two
 * nested try blocks wrap all of this. The inner one turns a thrown PF_Err code or exception into a
 * result and a report, and the outer one stops a failure inside reporting from reaching the host.
 * The SuiteCache made for each call is used here only by the About handler.
 */
#include "EffectMain.h"

#include <exception>

#include "About.h"
#include "ArbCallbacks.h"
#include "EffectPanel.h"
#include "GlobalSetup.h"
#include "HostCallChain.h"
#include "HostNames.h"
#include "ParamsSetup.h"
#include "RenderFlow.h"
#include "ReportError.h"
#include "SequenceData.h"
#include "Suites.h"
#include "UserChangedParam.h"
#include "Log.h"

namespace {

// Logged at error level, with both the command and the error code given by their readable names.
void LogCommandResult(PF_Cmd cmd, PF_Err err) {
  LogStatement(LogLevel::err) << CommandName(cmd) << ". Code: " << ErrorName(err);
}

// The override runs only after the preparation succeeded. A failing preparation is returned
// without LogHostError, and the dispatcher then logs it as a command result.
PF_Err UpdateParamsUI(const EffectHandlers& handlers, PF_InData* in_data, PF_OutData* out_data,
                      PF_ParamDef* params[]) {
  PF_Err err = handlers.prepare_params_ui(in_data, out_data, params);
  if (err != PF_Err_NONE) return err;
  err = handlers.override_update_params_ui(in_data, out_data, params);
  LogHostError(err);
  return err;
}

// Routes a command to its handler; commands without one succeed.
PF_Err DispatchToHandler(const EffectHandlers& handlers, SuiteCache& suites, PF_Cmd cmd,
                         PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                         PF_LayerDef* output, void* extra) {
  switch (cmd) {
    case PF_Cmd_ABOUT:
      WriteAboutText(suites, in_data, out_data);
      return PF_Err_NONE;
    case PF_Cmd_GLOBAL_SETUP:
      return handlers.global_setup(in_data, out_data);
    case PF_Cmd_GLOBAL_SETDOWN:
      return handlers.global_setdown(in_data);
    case PF_Cmd_PARAMS_SETUP:
      return handlers.params_setup(in_data, out_data);
    case PF_Cmd_SEQUENCE_SETUP:
    case PF_Cmd_SEQUENCE_RESETUP:
      return handlers.sequence_setup(in_data, out_data);
    case PF_Cmd_RENDER: {
      // The input layer is the first parameter's layer. It is null when the host passes no
      // parameter array or no first entry.
      PF_LayerDef* input = params != nullptr && params[0] != nullptr ? &params[0]->u.ld : nullptr;
      return handlers.render(in_data, out_data, params, input, output);
    }
    case PF_Cmd_USER_CHANGED_PARAM:
      return handlers.user_changed_param(in_data, out_data, params,
                                         static_cast<const PF_UserChangedParamExtra*>(extra));
    case PF_Cmd_UPDATE_PARAMS_UI:
      return UpdateParamsUI(handlers, in_data, out_data, params);
    case PF_Cmd_SMART_PRE_RENDER:
      return handlers.pre_render(in_data, out_data, static_cast<PF_PreRenderExtra*>(extra));
    case PF_Cmd_SMART_RENDER:
      return handlers.smart_render(in_data, out_data, static_cast<PF_SmartRenderExtra*>(extra));
    // PF_Cmd_EVENT and PF_Cmd_ARBITRARY_CALLBACK land here too, so their real work happens in
    // RunAfterDispatch.
    default:
      return PF_Err_NONE;
  }
}

// The checks run left to right, so the handle is dereferenced twice only after both levels are
// known to be non-null. Only draw events of the effect window qualify.
bool IsEffectPanelDraw(const PF_EventExtra* event) {
  return event != nullptr && event->e_type == PF_Event_DRAW && event->contextH != nullptr &&
         *event->contextH != nullptr && (*event->contextH)->w_type == PF_Window_EFFECT;
}

// The callbacks carried by events and arbitrary-data requests. Their
// failures are logged. A failing arbitrary-data callback is returned, so
// that the host never takes a record that could not be made, copied or
// restored for a good one; a failing panel drawing is not.
PF_Err RunAfterDispatch(const EffectHandlers& handlers, PF_Cmd cmd, PF_InData* in_data,
                        PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
                        void* extra) {
  PF_Err err = PF_Err_NONE;
  if (cmd == PF_Cmd_EVENT) {
    auto* event = static_cast<PF_EventExtra*>(extra);
    // Other events, and draw events of other windows, are ignored without a log line.
    if (!IsEffectPanelDraw(event)) return PF_Err_NONE;
    err = handlers.draw_effect_panel(in_data, out_data, params, output, event);
    LogHostError(err);
  } else if (cmd == PF_Cmd_ARBITRARY_CALLBACK) {
    err = handlers.arbitrary_callback(in_data, out_data, params, output,
                                      static_cast<PF_ArbParamsExtra*>(extra));
  }
  if (err != PF_Err_NONE) LogCommandResult(cmd, err);
  // Example: a panel draw that returns a failing code is logged, yet the host gets PF_Err_NONE.
  // The same code from an arbitrary callback is returned to the host.
  return cmd == PF_Cmd_ARBITRARY_CALLBACK ? err : PF_Err_NONE;
}

}  // namespace

const EffectHandlers& EffectCommandHandlers() {
  // Built once, on first use, and shared by every later call. The initializers are positional, so
  // their order must match the members of EffectHandlers.
  static const EffectHandlers handlers{
      GlobalSetup,
      GlobalSetdown,
      ParamsSetup,
      SequenceSetup,
      RenderFrame,
      ReplaceUserChangedParam,
      PrepareParamsUI,
      OverrideUpdateParamsUI,
      PreRender,
      SmartRender,
      DrawEffectPanel,
      HandleArbCallback,
      ReportError,
  };
  return handlers;
}

PF_Err DispatchEffectCommand(const EffectHandlers& handlers, PF_Cmd cmd, PF_InData* in_data,
                             PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
                             void* extra) noexcept {
  // Lives for the whole call; releases whatever was acquired through it.
  SuiteCache suites(in_data != nullptr ? in_data->pica_basicP : nullptr);
  PF_Err result = PF_Err_NONE;
  // Every failure is turned into a result here; nothing escapes to the host.
  try {
    try {
      result = DispatchToHandler(handlers, suites, cmd, in_data, out_data, params, output, extra);
      if (result != PF_Err_NONE) {
        LogCommandResult(cmd, result);
        // The reporter's bool result is not used.
        handlers.report_error(kReportKindPfErr, ErrorName(result), CommandName(cmd));
      }
      // The after-dispatch step runs even when the dispatch failed. Its result replaces the
      // dispatch's only when the dispatch succeeded, so the first failure is the one returned.
      const PF_Err after = RunAfterDispatch(handlers, cmd, in_data, out_data, params, output, extra);
      if (result == PF_Err_NONE) result = after;
    } catch (A_long thrown) {
      LogStatement(LogLevel::err) << "Try Catch Exception code at event " << CommandName(cmd)
                                  << " is " << ErrorName(thrown);
      result = thrown;
      handlers.report_error(kReportKindPfErrException, ErrorName(thrown), CommandName(cmd));
    } catch (const std::exception& failure) {
      LogStatement(LogLevel::err) << "Try Catch Exception at event " << CommandName(cmd)
                                  << ". Error is " << failure.what();
      // A standard or unknown exception has no host code of its own, so it is mapped to
      // PF_Err_INTERNAL_STRUCT_DAMAGED.
      result = PF_Err_INTERNAL_STRUCT_DAMAGED;
      handlers.report_error(kReportKindStdException, failure.what(), CommandName(cmd));
    } catch (...) {
      LogStatement(LogLevel::err) << "Try Catch Uknown Exception at event " << CommandName(cmd);
      result = PF_Err_INTERNAL_STRUCT_DAMAGED;
      handlers.report_error(kReportKindUnknownException, "unknown", CommandName(cmd));
    }
  } catch (...) {
    // Reporting itself failed (for example out of memory while naming the
    // error); the host still gets a result.
    if (result == PF_Err_NONE) result = PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  return result;
}

DllExport PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                            PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
  return DispatchEffectCommand(EffectCommandHandlers(), cmd, in_data, out_data, params, output,
                               extra);
}
