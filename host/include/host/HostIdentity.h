#pragma once

// Who the stand-in host says it is, and its clock, unless told otherwise: After
// Effects with effect interface 13.28, 24 frames per second in units of
// 1/2400 s. A new session and a new project file start from these.

#include "AE_Effect.h"

namespace host {

inline constexpr A_long kDefaultApplId = PF_APPL_ID_AFTER_EFFECTS;
inline constexpr PF_SpecVersion kDefaultSpecVersion{13, 28};
inline constexpr A_u_long kDefaultTimeScale = 2400;
inline constexpr A_long kDefaultTimeStep = 100;

}  // namespace host
