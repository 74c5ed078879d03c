#include "SequenceData.h"

PF_Err SequenceSetup(PF_InData* /*in_data*/, PF_OutData* /*out_data*/) { return PF_Err_NONE; }

PF_Err HandleArbCallback(PF_InData* /*in_data*/, PF_OutData* /*out_data*/,
                         PF_ParamDef* /*params*/[], PF_LayerDef* /*output*/,
                         PF_ArbParamsExtra* /*extra*/) {
  return PF_Err_NONE;
}
