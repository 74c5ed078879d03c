#pragma once

#include "AEGP_Suites.h"
#include "host/SuiteRegistry.h"

namespace host {

// The AEGP Layer (11), Comp (9) and Proj (9) suites over Host::Comp().
void RegisterCompositionSuites(SuiteRegistry& registry);

// AEGP_GetEffectLayer's answer: the layer the composition binds the
// instance to (A_Err_GENERIC when it binds none).
A_Err EffectLayerOf(PF_ProgPtr effect_ref, AEGP_LayerH* layer);

}  // namespace host
