#pragma once

// The effect's parameter list (Params.h) and the UI updates that keep the
// controls' visibility and enabled state in step with the stored state.

#include "AEGP_Suites.h"
#include "AE_Effect.h"

// PF_Cmd_PARAMS_SETUP: declares the effect's parameters.
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data);
// PF_Cmd_UPDATE_PARAMS_UI, first step: hides the timestamp, shows Reconnect
// once the companion client had to start the companion. OverrideUpdateParamsUI
// runs only when it returns PF_Err_NONE: enables Match Here once a style
// layer is chosen and Save LUT once pictures and a LUT are stored.
PF_Err PrepareParamsUI(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]);
PF_Err OverrideUpdateParamsUI(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]);

// Shows or hides a control (PF_PUI_INVISIBLE); in After Effects also its
// stream (AEGP_DynStreamFlag_HIDDEN). Returns the first failure.
PF_Err SetParamVisible(AEGP_PluginID plugin_id, PF_InData* in_data, PF_ParamDef* params[],
                       PF_ParamIndex index, bool visible);
// Enables or disables a control (PF_PUI_DISABLED).
PF_Err SetParamEnabled(PF_InData* in_data, PF_ParamDef* params[], PF_ParamIndex index, bool enabled);
