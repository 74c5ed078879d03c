#pragma once

#include "AE_Effect.h"

// PF_Cmd_ARBITRARY_CALLBACK: the host's side of the stored records' life
// (new, copy, flatten, unflatten, compare, dispose ...).
PF_Err HandleArbCallback(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                         PF_LayerDef* output, PF_ArbParamsExtra* extra);
