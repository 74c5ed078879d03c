#pragma once

#include "AE_Effect.h"
#include "Suites.h"

// PF_Cmd_ABOUT: the about text in out_data return_msg (After Effects); in
// Premiere Pro return_msg stays as the host passed it.
void WriteAboutText(SuiteCache& suites, const PF_InData* in_data, PF_OutData* out_data);
