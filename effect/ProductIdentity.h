#pragma once

// Identity of the effect as the host and the user see it.

#include "AE_Effect.h"
#include "ProductVersion.h"

inline constexpr const char* kProductName = "Tintora";
inline constexpr const char* kMakerName = "Orvel";
// The product version packed the host's way, stage develop, build 1.
inline constexpr A_u_long kEffectVersion = PF_VERSION(
    kProductVersionMajor, kProductVersionMinor, kProductVersionPatch, PF_Stage_DEVELOP, 1);

// Host identities, from in_data appl_id.
inline bool IsPremiere(const PF_InData* in_data) {
  return in_data->appl_id == PF_APPL_ID_PREMIERE;
}
inline bool IsAfterEffects(const PF_InData* in_data) {
  return in_data->appl_id == PF_APPL_ID_AFTER_EFFECTS;
}
