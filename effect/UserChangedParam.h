#pragma once

#include "AE_Effect.h"

// PF_Cmd_USER_CHANGED_PARAM: routes a pressed button or changed parameter to
// its action.
PF_Err ReplaceUserChangedParam(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                               const PF_UserChangedParamExtra* extra);
