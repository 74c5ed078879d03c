#include "GlobalSetup.h"

PF_Err GlobalSetup(PF_InData* /*in_data*/, PF_OutData* /*out_data*/) { return PF_Err_NONE; }

PF_Err GlobalSetdown(PF_InData* /*in_data*/) { return PF_Err_NONE; }
