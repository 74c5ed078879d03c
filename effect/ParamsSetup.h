#pragma once

#include "AE_Effect.h"

// PF_Cmd_PARAMS_SETUP: declares the effect's parameters.
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data);
// PF_Cmd_UPDATE_PARAMS_UI, first step; OverrideUpdateParamsUI runs only
// when it returns PF_Err_NONE.
PF_Err PrepareParamsUI(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]);
PF_Err OverrideUpdateParamsUI(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]);
