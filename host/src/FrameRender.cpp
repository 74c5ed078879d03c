/*
 * Renders one frame of an effect instance over an input world, either through a plain render
 * command or the smart pre-render and render pair, and optionally in bands of rows when the effect
 * declared pixel independence. RenderOver reuses or creates the output world, gives the command
 * its own copies of the instance's parameter records, registers both worlds' pixel format with the
 * host for the command, and runs it. The smart-render callbacks find their frame through a
 * thread-local pointer that ThreadFrame sets only while the smart commands run, so they serve only
 * the thread rendering that frame.
 */
#include "host/FrameRender.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>

namespace host {

namespace {

// What the smart-render callbacks of the frame running on this thread hand
// out. The callbacks carry only effect_ref, and several frames of one
// instance may render at once, so the frame is found through the thread.
struct SmartFrame {
  // A copy of the world being rendered (the whole layer or one band); CheckoutLayerPixels hands
  // out this copy's address.
  PF_EffectWorld input;
  PF_EffectWorld* output;
  // Pixel checkouts not yet checked in; CheckinLayerPixels refuses a check-in when this is zero,
  // so it never goes negative.
  int pixel_checkouts = 0;
};
// Null outside a smart command on this thread, which makes every callback answer
// PF_Err_BAD_CALLBACK_PARAM unless an injected fault is consumed first.
thread_local SmartFrame* t_frame = nullptr;

PF_Err CheckoutLayer(PF_ProgPtr /*effect_ref*/, PF_ParamIndex index, A_long checkout_id,
                     const PF_RenderRequest* request, A_long /*time*/, A_long /*time_step*/,
                     A_u_long /*time_scale*/, PF_CheckoutResult* result) {
  if (const A_long fault = Host::Active()->Faults().Consume("checkout_layer")) return fault;
  // Only the input layer (parameter 0) under checkout id 0 is served, and the pixel calls accept
  // only that same id.
  if (t_frame == nullptr || index != 0 || checkout_id != 0 || request == nullptr || result == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  *result = PF_CheckoutResult{};
  // The whole input layer is available, whatever part was asked for.
  result->result_rect = PF_LRect{0, 0, t_frame->input.width, t_frame->input.height};
  result->max_result_rect = result->result_rect;
  result->par = t_frame->input.pix_aspect_ratio;
  result->ref_width = t_frame->input.width;
  result->ref_height = t_frame->input.height;
  return PF_Err_NONE;
}

PF_Err CheckoutLayerPixels(PF_ProgPtr /*effect_ref*/, A_long checkout_id, PF_EffectWorld** pixels) {
  if (const A_long fault = Host::Active()->Faults().Consume("checkout_layer_pixels")) return fault;
  if (t_frame == nullptr || checkout_id != 0 || pixels == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  ++t_frame->pixel_checkouts;
  *pixels = &t_frame->input;
  return PF_Err_NONE;
}

PF_Err CheckinLayerPixels(PF_ProgPtr /*effect_ref*/, A_long checkout_id) {
  if (t_frame == nullptr || checkout_id != 0 || t_frame->pixel_checkouts == 0) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  --t_frame->pixel_checkouts;
  return PF_Err_NONE;
}

PF_Err CheckoutOutput(PF_ProgPtr /*effect_ref*/, PF_EffectWorld** output) {
  if (const A_long fault = Host::Active()->Faults().Consume("checkout_output")) return fault;
  if (t_frame == nullptr || output == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *output = t_frame->output;
  return PF_Err_NONE;
}

PF_PreRenderCallbacks kPreRenderCallbacks{CheckoutLayer};
PF_SmartRenderCallbacks kSmartRenderCallbacks{CheckoutLayerPixels, CheckinLayerPixels, CheckoutOutput};

// The frame's out flags are ORed, so a smart frame keeps the flags of both pre-render and render.
void Absorb(FrameResult& frame, CommandOutcome& outcome) {
  for (std::string& misuse : outcome.misuses) frame.misuses.push_back(std::move(misuse));
  frame.out_flags |= outcome.out_data.out_flags;
}

// Points t_frame at a frame for one scope and resets it to null when the scope ends, including
// when a command throws.
struct ThreadFrame {
  explicit ThreadFrame(SmartFrame* frame) { t_frame = frame; }
  ~ThreadFrame() { t_frame = nullptr; }
};

// An output is cleared and reused only when it has pixels, the same format and size, and the row
// length the request's padding implies; for example with 4 bytes per pixel, width 100 and
// row_padding 16 need rowbytes 416.
bool Reusable(const OwnedWorld& output, const PF_EffectWorld& input, PF_PixelFormat format,
              const FrameRequest& request) {
  const PF_EffectWorld& world = output.World();
  return world.data != nullptr && output.Format() == format && world.width == input.width &&
         world.height == input.height && world.rowbytes == world.width * BytesPerPixel(format) + request.row_padding;
}

// One frame over `input`, a world of `format` (a layer's whole world, or a
// band of its rows).
void RenderOver(Host& host, EffectInstance& instance, const PF_EffectWorld& input, PF_PixelFormat format,
                const FrameRequest& request, FrameResult& frame) {
  // The same FrameResult is reused from band to band, so the previous band's result, flags and
  // misuses are reset first.
  frame.result = PF_Err_NONE;
  frame.out_flags = 0;
  frame.misuses.clear();
  if (Reusable(frame.output, input, format, request)) {
    const PF_EffectWorld& output = frame.output.World();
    // A reused output is zeroed so that pixels from the previous band or frame cannot show
    // through.
    std::memset(output.data, 0, static_cast<std::size_t>(output.rowbytes) * static_cast<std::size_t>(output.height));
  } else {
    frame.output = OwnedWorld(input.width, input.height, format, request.row_padding);
  }
  SmartFrame smart{input, &frame.output.World()};
  // This frame's own parameter records, as a render thread gets them.
  std::deque<PF_ParamDef> copies(instance.params.begin(), instance.params.end());
  // Index 0 is the input layer; it is pointed at this call's input, which is a single band when
  // rendering in bands.
  copies[0].u.ld = input;
  // The pixels this frame hands out (every copy of a world record shares
  // its original's format).
  const PF_EffectWorld* frame_worlds[] = {&input, &frame.output.World()};
  // Each registration here is paired with the ForgetWorld at the end; the host counts
  // registrations per data pointer.
  for (const PF_EffectWorld* world : frame_worlds) host.SetWorldFormat(world, format);
  std::vector<PF_ParamDef*> params;
  for (PF_ParamDef& param : copies) params.push_back(&param);

  CommandArgs args;
  args.instance = &instance;
  args.params = params.data();
  // Time comes from the request, while size and extent come from this input, so a band reports
  // only its own rows.
  args.adjust_in_data = [&](PF_InData& in_data) {
    in_data.current_time = request.time;
    in_data.width = input.width;
    in_data.height = input.height;
    in_data.extent_hint = PF_Rect{0, 0, input.width, input.height};
  };
  if (request.smart) {
    ThreadFrame on_this_thread(&smart);
    PF_PreRenderInput pre_input{};
    pre_input.output_request.rect = PF_LRect{0, 0, input.width, input.height};
    pre_input.output_request.channel_mask = PF_ChannelMask_ARGB;
    // Bits per channel from bytes per pixel: 4 bytes gives 8, 8 bytes gives 16.
    pre_input.bitdepth = static_cast<A_short>(BytesPerPixel(format) * 2);
    PF_PreRenderOutput pre_output{};
    PF_PreRenderExtra pre{&pre_input, &pre_output, &kPreRenderCallbacks};
    args.extra = &pre;
    CommandOutcome pre_render = host.Run(PF_Cmd_SMART_PRE_RENDER, args);
    Absorb(frame, pre_render);
    frame.result = pre_render.result;
    // Smart render runs only after a successful pre-render; otherwise the frame keeps pre-render's
    // error.
    if (frame.result == PF_Err_NONE) {
      PF_SmartRenderInput render_input{};
      render_input.bitdepth = pre_input.bitdepth;
      PF_SmartRenderExtra render{&render_input, &kSmartRenderCallbacks};
      args.extra = &render;
      CommandOutcome rendered = host.Run(PF_Cmd_SMART_RENDER, args);
      Absorb(frame, rendered);
      frame.result = rendered.result;
    }
  } else {
    // A plain render gets its output through args.output, a smart render through CheckoutOutput.
    args.output = &frame.output.World();
    CommandOutcome rendered = host.Run(PF_Cmd_RENDER, args);
    Absorb(frame, rendered);
    frame.result = rendered.result;
  }
  for (const PF_EffectWorld* world : frame_worlds) host.ForgetWorld(world);
}

}  // namespace

FrameResult RenderEffectFrame(Host& host, EffectInstance& instance, const OwnedWorld& input,
                              const FrameRequest& request) {
  FrameResult frame;
  RenderEffectFrame(host, instance, input, request, frame);
  return frame;
}

void RenderEffectFrame(Host& host, EffectInstance& instance, const OwnedWorld& input, const FrameRequest& request,
                       FrameResult& frame) {
  RenderOver(host, instance, input.World(), input.Format(), request, frame);
}

// Banding depends on the PF_OutFlag_PIX_INDEPENDENT flag in the host's global out flags.
bool RendersInBands(const Host& host) { return (host.GlobalOutFlags() & PF_OutFlag_PIX_INDEPENDENT) != 0; }

bool RenderEffectBands(Host& host, EffectInstance& instance, const OwnedWorld& input, const FrameRequest& request,
                       A_long band_rows, FrameResult& band, const BandTaker& take) {
  const PF_EffectWorld& whole = input.World();
  // Without pixel independence, with band_rows not positive, or with a band covering the whole
  // height, the layer renders once and take receives top 0.
  if (!RendersInBands(host) || band_rows <= 0 || band_rows >= whole.height) {
    RenderOver(host, instance, whole, input.Format(), request, band);
    return band.result == PF_Err_NONE && take(band, 0);
  }
  // For example height 10 and band_rows 4 give tops 0, 4 and 8 with band heights 4, 4 and 2.
  for (A_long top = 0; top < whole.height; top += band_rows) {
    // The band's rows, seen as a world of their own.
    PF_EffectWorld rows = whole;
    // The band shares the input's pixel memory and rowbytes; only the start and the height move.
    rows.data = static_cast<char*>(whole.data) + static_cast<std::ptrdiff_t>(top) * whole.rowbytes;
    rows.height = std::min(band_rows, whole.height - top);
    rows.extent_hint = PF_Rect{0, 0, rows.width, rows.height};
    RenderOver(host, instance, rows, input.Format(), request, band);
    // Stops at the first band that fails or that take rejects; band then holds that band's result.
    if (band.result != PF_Err_NONE || !take(band, top)) return false;
  }
  return true;
}

}  // namespace host
