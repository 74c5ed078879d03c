#pragma once

#include <cstddef>

#include "AE_Effect.h"

// The sequence data: the instance id (36 characters and a zero) at the start
// of 255 bytes. Flat: no pointers, so the host may save it as it is.
inline constexpr std::size_t kSequenceDataSize = 255;

// PF_Cmd_SEQUENCE_SETUP and PF_Cmd_SEQUENCE_RESETUP: the instance id.
PF_Err SequenceSetup(PF_InData* in_data, PF_OutData* out_data);
