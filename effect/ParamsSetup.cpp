#include "ParamsSetup.h"

PF_Err ParamsSetup(PF_InData* /*in_data*/, PF_OutData* /*out_data*/) { return PF_Err_NONE; }

PF_Err PrepareParamsUI(PF_InData* /*in_data*/, PF_OutData* /*out_data*/,
                       PF_ParamDef* /*params*/[]) {
  return PF_Err_NONE;
}

PF_Err OverrideUpdateParamsUI(PF_InData* /*in_data*/, PF_OutData* /*out_data*/,
                              PF_ParamDef* /*params*/[]) {
  return PF_Err_NONE;
}
