#pragma once

// The render commands. Smart rendering (PreRender, SmartRender) and the
// classic PF_Cmd_RENDER both end in UniversalRender, which decides what the
// frame shows, in this order of precedence:
//   the connection card   while the companion client's start attempt failed;
//   the error card        while the stored state holds a companion error;
//   the stored LUT        at the Intensity, once Match Here stored one;
//   the select-a-layer card otherwise (and the companion is woken with "bump").
// Several frames may render at once on different threads: each has its own
// PluginParams; the stored state is only read.

#include <memory>

#include "AE_Effect.h"
#include "AE_EffectSuites.h"
#include "StoredStateRecord.h"

struct GlobalData;

// One frame's parameters, shared by the routines of that frame.
struct PluginParams {
  float intensity = 100.0f;                         // "Intensity", percent
  const StoredStateRecord* stored_state = nullptr;  // locked for the frame; null without one
};

// PF_Cmd_RENDER (with params[0]'s layer as input) and the end of
// SmartRender.
PF_Err RenderFrame(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                   PF_LayerDef* input, PF_LayerDef* output);
// PF_Cmd_SMART_PRE_RENDER.
PF_Err PreRender(PF_InData* in_data, PF_OutData* out_data, PF_PreRenderExtra* extra);
// PF_Cmd_SMART_RENDER.
PF_Err SmartRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra);

// The per-frame decision (see above). `global` may be null (no global
// data): then the companion is left alone.
PF_Err UniversalRender(const PF_InData* in_data, const PF_EffectWorld* input, PF_OutData* out_data,
                       PF_EffectWorld* output, const std::shared_ptr<PluginParams>& params,
                       PF_PixelFormat format, GlobalData* global);

// target becomes the smallest rectangle holding both; an empty rectangle
// (left >= right or top >= bottom) holds nothing.
void UnionRect(PF_LRect& target, const PF_LRect& other);
