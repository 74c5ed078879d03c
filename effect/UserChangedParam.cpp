#include "UserChangedParam.h"

PF_Err ReplaceUserChangedParam(PF_InData* /*in_data*/, PF_OutData* /*out_data*/,
                               PF_ParamDef* /*params*/[],
                               const PF_UserChangedParamExtra* /*extra*/) {
  return PF_Err_NONE;
}
