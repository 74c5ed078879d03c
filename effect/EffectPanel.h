#pragma once

#include "AE_Effect.h"

// Draws the "Style & Reference Images" panel (PF_Cmd_EVENT, draw events in
// the effect window).
PF_Err DrawEffectPanel(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                       PF_LayerDef* output, PF_EventExtra* extra);
