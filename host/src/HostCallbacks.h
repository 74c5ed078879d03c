#pragma once

// The C callbacks the host hands to the effect. They carry no context and
// reach the host through Host::Active().

#include "AE_Effect.h"
#include "SPBasic.h"

namespace host {

const PF_InteractCallbacks& InteractCallbacks();
PF_UtilCallbacks* UtilCallbacks();
SPBasicSuite* BasicSuite();
// The ANSI functions, shared by in_data utils and the PF ANSI Suite.
const PF_ANSICallbacks& AnsiCallbacks();

}  // namespace host
