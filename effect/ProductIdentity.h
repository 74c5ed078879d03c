#pragma once

// Identity of the effect as the host and the user see it.

#include "AE_Effect.h"

inline constexpr const char* kProductName = "Tintora";
inline constexpr const char* kProductVersion = "1.4.5";
inline constexpr const char* kMakerName = "Orvel";
// Version 1, subversion 4, bug-fix 5, stage develop, build 1.
inline constexpr A_u_long kEffectVersion = PF_VERSION(1, 4, 5, PF_Stage_DEVELOP, 1);
static_assert(kEffectVersion == 0x000A2801);

// Host identities, from in_data appl_id.
inline bool IsPremiere(const PF_InData* in_data) {
  return in_data->appl_id == PF_APPL_ID_PREMIERE;
}
inline bool IsAfterEffects(const PF_InData* in_data) {
  return in_data->appl_id == PF_APPL_ID_AFTER_EFFECTS;
}
