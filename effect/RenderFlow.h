#pragma once

#include "AE_Effect.h"

// PF_Cmd_RENDER (with params[0]'s layer as input) and the end of
// SmartRender.
PF_Err RenderFrame(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                   PF_LayerDef* input, PF_LayerDef* output);
// PF_Cmd_SMART_PRE_RENDER.
PF_Err PreRender(PF_InData* in_data, PF_OutData* out_data, PF_PreRenderExtra* extra);
// PF_Cmd_SMART_RENDER.
PF_Err SmartRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra);
