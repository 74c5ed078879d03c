#pragma once

// Rendering one frame of an effect instance the way the hosts do: smart
// rendering (PF_Cmd_SMART_PRE_RENDER, then PF_Cmd_SMART_RENDER with the
// host's check-out callbacks) or the classic PF_Cmd_RENDER. Each frame gets
// its own copies of the parameters and its own output world, so several
// frames may render at once on different threads, as they do in a host
// that the effect told it renders thread-safely.

#include <functional>
#include <string>
#include <vector>

#include "AE_Effect.h"
#include "host/Host.h"
#include "host/Images.h"

namespace host {

struct FrameRequest {
  A_long time = 0;         // in the host's time scale
  bool smart = true;       // smart pre-render and render; false: PF_Cmd_RENDER
  A_long row_padding = 0;  // extra bytes at the end of each output row (a multiple of 16 keeps pixels aligned)
};

struct FrameResult {
  PF_Err result = PF_Err_NONE;  // the render command's (or the failed pre-render's)
  PF_OutFlags out_flags = 0;
  std::vector<std::string> misuses;  // of every command of the frame
  OwnedWorld output;                 // the input's size and format
};

// Renders `instance` over `input` (a world in the format the frame renders
// in). The instance's parameters are only read; its layer worlds (style
// layer and so on) must not change while frames render.
FrameResult RenderEffectFrame(Host& host, EffectInstance& instance, const OwnedWorld& input,
                              const FrameRequest& request);
// The same into `frame`, whose output world is reused (cleared) when it
// already has the frame's size, padding and format: frames rendered one
// after another (a clip) do not allocate a world each.
void RenderEffectFrame(Host& host, EffectInstance& instance, const OwnedWorld& input,
                       const FrameRequest& request, FrameResult& frame);

// Whether frames of the loaded effect may be rendered in bands of rows: it
// declared its pixels independent of each other (PF_OutFlag_PIX_INDEPENDENT).
// Whether a band holds the rows of the whole frame is the caller's to know
// besides (an effect may draw a picture over the whole frame).
bool RendersInBands(const Host& host);

// Takes a rendered band: `band.output` holds the frame's rows from `top`
// on; false stops the frame there.
using BandTaker = std::function<bool(const FrameResult& band, A_long top)>;

// The same frame rendered in bands of `band_rows` rows from the top, so
// that no world of the whole rendered frame is held: each band is a frame
// of its own over a view of the input's rows (in_data's size and extent,
// the pre-render request and the checked-out layer are the band's), its
// output world reused from band to band, and goes to `take` before the
// next is rendered. Only an effect that declared its pixels independent of
// each other (PF_OutFlag_PIX_INDEPENDENT) gets bands, and only frames it
// renders pixel by pixel put together the frame RenderEffectFrame renders
// (a picture drawn over the whole frame is drawn over each band instead):
// the caller knows which. Other effects, and `band_rows` of 0, get the
// whole frame as one band. False when a band's render failed (its result
// in `band`) or `take` refused it.
bool RenderEffectBands(Host& host, EffectInstance& instance, const OwnedWorld& input, const FrameRequest& request,
                       A_long band_rows, FrameResult& band, const BandTaker& take);

}  // namespace host
