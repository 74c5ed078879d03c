#pragma once

// The style layer change: runs when the user picks another layer as the
// "Color Style Image" (and once on a new instance's first user action). It
// drops what belonged to the previous choice (preview and black-frame
// verdict), records whether a style layer is now chosen, and asks the host
// to redraw and render again. The stored LUT stays as it is.

#include "AEGP_Suites.h"
#include "AE_Effect.h"
#include "GlobalData.h"
#include "StoredStateRecord.h"

// After Effects reads the chosen layer's id from the parameter's stream
// (through `effect`, this instance's AEGP handle); Premiere Pro checks both
// layers out and looks at their sizes. Returns the first host failure.
PF_Err HandleStyleLayerChange(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                              GlobalData* global, StoredStateRecord* state, AEGP_EffectRefH effect);
