#pragma once

#include "AE_Effect.h"

// PF_Cmd_GLOBAL_SETUP: version, flags, log file name, global data.
PF_Err GlobalSetup(PF_InData* in_data, PF_OutData* out_data);
// PF_Cmd_GLOBAL_SETDOWN: disposes of the global data.
PF_Err GlobalSetdown(PF_InData* in_data);
