#include "RenderFlow.h"

PF_Err RenderFrame(PF_InData* /*in_data*/, PF_OutData* /*out_data*/, PF_ParamDef* /*params*/[],
                   PF_LayerDef* /*input*/, PF_LayerDef* /*output*/) {
  return PF_Err_NONE;
}

PF_Err PreRender(PF_InData* /*in_data*/, PF_OutData* /*out_data*/,
                 PF_PreRenderExtra* /*extra*/) {
  return PF_Err_NONE;
}

PF_Err SmartRender(PF_InData* /*in_data*/, PF_OutData* /*out_data*/,
                   PF_SmartRenderExtra* /*extra*/) {
  return PF_Err_NONE;
}
