#pragma once

// The entry point and its dispatcher. EffectMain routes each host command
// to its handler, runs the after-dispatch step of PF_Cmd_EVENT and
// PF_Cmd_ARBITRARY_CALLBACK, and turns every failure, returned or thrown,
// into a host result, a log line and (once per distinct failure) a report.
//
// To handle a new command: declare the handler in the header of its concern,
// add a member to EffectHandlers, route it in DispatchToHandler
// (EffectMain.cpp) and set it in EffectCommandHandlers().

#include <string>

#include "AE_Effect.h"

// The functions the dispatcher calls. The library's own set is
// EffectCommandHandlers(); tests may dispatch through other sets to drive
// the failure handling.
struct EffectHandlers {
  PF_Err (*global_setup)(PF_InData*, PF_OutData*);
  PF_Err (*global_setdown)(PF_InData*);
  PF_Err (*params_setup)(PF_InData*, PF_OutData*);
  PF_Err (*sequence_setup)(PF_InData*, PF_OutData*);
  PF_Err (*render)(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef* input,
                   PF_LayerDef* output);
  PF_Err (*user_changed_param)(PF_InData*, PF_OutData*, PF_ParamDef*[],
                               const PF_UserChangedParamExtra*);
  PF_Err (*prepare_params_ui)(PF_InData*, PF_OutData*, PF_ParamDef*[]);
  PF_Err (*override_update_params_ui)(PF_InData*, PF_OutData*, PF_ParamDef*[]);
  PF_Err (*pre_render)(PF_InData*, PF_OutData*, PF_PreRenderExtra*);
  PF_Err (*smart_render)(PF_InData*, PF_OutData*, PF_SmartRenderExtra*);
  PF_Err (*draw_effect_panel)(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*,
                              PF_EventExtra*);
  PF_Err (*arbitrary_callback)(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*,
                               PF_ArbParamsExtra*);
  bool (*report_error)(const std::string& kind, const std::string& text,
                       const std::string& command);
};

// The effect's handlers.
const EffectHandlers& EffectCommandHandlers();

// EffectMain's work with a given set of handlers. Never throws.
PF_Err DispatchEffectCommand(const EffectHandlers& handlers, PF_Cmd cmd, PF_InData* in_data,
                             PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
                             void* extra) noexcept;

// The library's only exported function.
DllExport PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                            PF_ParamDef* params[], PF_LayerDef* output, void* extra);
