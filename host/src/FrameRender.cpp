#include "host/FrameRender.h"

#include <cstring>
#include <deque>

namespace host {

namespace {

// What the smart-render callbacks of the frame running on this thread hand
// out. The callbacks carry only effect_ref, and several frames of one
// instance may render at once, so the frame is found through the thread.
struct SmartFrame {
  PF_EffectWorld input;
  PF_EffectWorld* output;
  int pixel_checkouts = 0;
};
thread_local SmartFrame* t_frame = nullptr;

PF_Err CheckoutLayer(PF_ProgPtr /*effect_ref*/, PF_ParamIndex index, A_long checkout_id,
                     const PF_RenderRequest* request, A_long /*time*/, A_long /*time_step*/,
                     A_u_long /*time_scale*/, PF_CheckoutResult* result) {
  if (const A_long fault = Host::Active()->Faults().Consume("checkout_layer")) return fault;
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

void Absorb(FrameResult& frame, CommandOutcome& outcome) {
  for (std::string& misuse : outcome.misuses) frame.misuses.push_back(std::move(misuse));
  frame.out_flags |= outcome.out_data.out_flags;
}

struct ThreadFrame {
  explicit ThreadFrame(SmartFrame* frame) { t_frame = frame; }
  ~ThreadFrame() { t_frame = nullptr; }
};

bool Reusable(const OwnedWorld& output, const OwnedWorld& input, const FrameRequest& request) {
  const PF_EffectWorld& world = output.World();
  return world.data != nullptr && output.Format() == input.Format() && world.width == input.World().width &&
         world.height == input.World().height &&
         world.rowbytes == world.width * BytesPerPixel(input.Format()) + request.row_padding;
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
  frame.result = PF_Err_NONE;
  frame.out_flags = 0;
  frame.misuses.clear();
  if (Reusable(frame.output, input, request)) {
    const PF_EffectWorld& output = frame.output.World();
    std::memset(output.data, 0, static_cast<std::size_t>(output.rowbytes) * static_cast<std::size_t>(output.height));
  } else {
    frame.output = OwnedWorld(input.World().width, input.World().height, input.Format(), request.row_padding);
  }
  SmartFrame smart{input.World(), &frame.output.World()};
  // This frame's own parameter records, as a render thread gets them.
  std::deque<PF_ParamDef> copies(instance.params.begin(), instance.params.end());
  copies[0].u.ld = input.World();
  // The pixels this frame hands out (every copy of a world record shares
  // its original's format).
  const PF_EffectWorld* frame_worlds[] = {&input.World(), &frame.output.World()};
  for (const PF_EffectWorld* world : frame_worlds) host.SetWorldFormat(world, input.Format());
  std::vector<PF_ParamDef*> params;
  for (PF_ParamDef& param : copies) params.push_back(&param);

  CommandArgs args;
  args.instance = &instance;
  args.params = params.data();
  args.adjust_in_data = [&](PF_InData& in_data) {
    in_data.current_time = request.time;
    in_data.width = input.World().width;
    in_data.height = input.World().height;
    in_data.extent_hint = PF_Rect{0, 0, input.World().width, input.World().height};
  };
  if (request.smart) {
    ThreadFrame on_this_thread(&smart);
    PF_PreRenderInput pre_input{};
    pre_input.output_request.rect = PF_LRect{0, 0, input.World().width, input.World().height};
    pre_input.output_request.channel_mask = PF_ChannelMask_ARGB;
    pre_input.bitdepth = static_cast<A_short>(BytesPerPixel(input.Format()) * 2);
    PF_PreRenderOutput pre_output{};
    PF_PreRenderExtra pre{&pre_input, &pre_output, &kPreRenderCallbacks};
    args.extra = &pre;
    CommandOutcome pre_render = host.Run(PF_Cmd_SMART_PRE_RENDER, args);
    Absorb(frame, pre_render);
    frame.result = pre_render.result;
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
    args.output = &frame.output.World();
    CommandOutcome rendered = host.Run(PF_Cmd_RENDER, args);
    Absorb(frame, rendered);
    frame.result = rendered.result;
  }
  for (const PF_EffectWorld* world : frame_worlds) host.ForgetWorld(world);
}

}  // namespace host
