#pragma once

// The "Style & Reference Images" panel, 300 x 130 pixels in the effect's
// controls: the preview of the last capture and, until the workflow is
// complete, a striped banner naming the next step. Drawn with the host's
// Drawbot interface; nothing here changes any state.

#include <string_view>
#include <vector>

#include "AE_Effect.h"
#include "DrawbotSuites.h"

// PF_Cmd_EVENT, draw events of the effect window: draws the panel when the
// event is for its control area, and marks the event handled when every
// drawing call succeeded. Returns the first failing call.
PF_Err DrawEffectPanel(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                       PF_LayerDef* output, PF_EventExtra* extra);

// What the panel draws on: the suites, and the drawing reference's supplier
// and surface.
struct PanelCanvas {
  const DRAWBOT_Suites& suites;
  DRAWBOT_SupplierRef supplier;
  DRAWBOT_SurfaceRef surface;
};

// A path holding `rect`, filled with `brush` (winding rule).
PF_Err FillRectangle(const PanelCanvas& canvas, DRAWBOT_BrushRef brush, const DRAWBOT_RectF32& rect);

// `rect` filled with `fill`, then 15 slanted stripes across it, one path of
// sub-paths filled with `stripes`.
PF_Err DrawBanner(const PanelCanvas& canvas, DRAWBOT_BrushRef fill, DRAWBOT_BrushRef stripes,
                  const DRAWBOT_RectF32& rect);

// UTF-8 text as zero-terminated UTF-16 for the host's string drawing;
// malformed bytes become U+FFFD.
std::vector<DRAWBOT_UTF16Char> ToUtf16(std::string_view text);
