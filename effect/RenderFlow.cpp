/*
 * Renders each frame for both the smart and the classic render paths. SmartRender checks out the
 * input, the output and every parameter, then hands the worlds to RenderFrame. RenderFrame reads
 * Intensity, locks the stored state and the global data, and asks for the output's pixel format.
 * It then calls UniversalRender, which chooses between a message card and the stored LUT.
 * PreRender only widens the output rectangles to the input's.
 */
#include "RenderFlow.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "GlobalData.h"
#include "HostCallChain.h"
#include "HostNames.h"
#include "LockedHandle.h"
#include "Params.h"
#include "ProductIdentity.h"
#include "StoredState.h"
#include "Suites.h"
#include "Log.h"
#include "qln/Call.h"
#include "qln/Error.h"
#include "qln/Image.h"
#include "render/ImageCopy.h"
#include "render/LutKernel.h"
#include "render/MessageCard.h"
#include "render/PixelFormats.h"

namespace {

// The name render's trace lines are tagged with.
constexpr const char* kRenderTagFunction = "ReplaceUniversalRender";
// Every trace line carries the fixed kRenderTagFunction name instead of the calling function's
// name.
#define RENDER_TRACE() \
  LogStatement(LogLevel::trace) << SourceTag(__FILE__, __LINE__, kRenderTagFunction)

// The title and third lines point at text that must outlive the card. The second line is owned, so
// it can hold text cut from the stored error.
struct MessageCardLines {
  const char* title;
  std::string second;
  const char* third;
};

// A zero denominator counts as 1 rather than dividing by zero. For example, 1/2 gives 0.5.
float RatioOf(const PF_RationalScale& ratio) {
  return ratio.den == 0 ? 1.0f : static_cast<float>(ratio.num) / static_cast<float>(ratio.den);
}

// The four characters of a pixel-format code, the first in the lowest byte.
std::string FormatCharacters(PF_PixelFormat format) {
  std::string text(4, ' ');
  // text[0] comes from bits 0..7 and text[3] from bits 24..31.
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((format >> (8 * i)) & 0xFF);
  return text;
}

// The input picture, made opaque, with the card drawn over it, in the
// output. Returns the first failed copy's error.
PF_Err DrawCard(const PF_InData* in_data, const PF_EffectWorld& input, PF_EffectWorld& output,
                PF_PixelFormat format, const MessageCardLines& lines) {
  constexpr A_long kImageSideLimit = 0xFFFF;  // the image record's sides are 16-bit
  // The size check comes before the 16-bit casts below, so a side above 65535 cannot wrap into a
  // small image.
  if (input.width > kImageSideLimit || input.height > kImageSideLimit) {
    LogStatement(LogLevel::err) << "Frame too large for the message card: " << input.width << "x"
                                << input.height;
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  const float scale = RatioOf(in_data->downsample_x);
  QLN::Image image(static_cast<std::uint16_t>(input.width), static_cast<std::uint16_t>(input.height),
                   3, static_cast<std::uint16_t>(render::BitsPerChannel(format)),
                   RatioOf(input.pix_aspect_ratio), static_cast<std::uint16_t>(input.rowbytes & 0xFFFF),
                   scale);
  PF_Err err = render::CopyWorldToImage(input, image, format);
  LogHostError(err);
  // The card is drawn even when the copy in failed. The output is written only after a successful
  // copy, and the first error is returned.
  render::DrawMessageCard(image, lines.title, lines.second, lines.third, true, scale);
  if (err == PF_Err_NONE) {
    err = render::CopyImageToWorld(image, output, format);
    LogHostError(err);
  }
  return err;
}

// The card for a stored companion error: its first line, and what to do.
MessageCardLines ErrorCard(const char* stored_text) {
  // strnlen stops at kErrorTextCapacity, so a record without a terminator is not read past its
  // buffer. With no newline, find gives npos and substr keeps the whole text.
  const std::string_view text(stored_text, strnlen(stored_text, kErrorTextCapacity));
  const std::string first_line(text.substr(0, text.find('\n')));
  // Both words may sit anywhere in the first line; for example, "Plugin x not found" gets the
  // reinstall card.
  if (first_line.find("Plugin") != std::string::npos &&
      first_line.find("not found") != std::string::npos) {
    return {"Python plugin not installed", first_line, "Please re-install the plugin"};
  }
  return {"Error in QUILLON Plugin", first_line, "Check logs for details"};
}

// Wakes the companion (starting it when it does not answer). Its failures
// never fail a frame.
void BumpCompanion(QLN::Rest& client) {
  try {
    QLN::call_plugin(client, "bump", QLN::Value());
  } catch (const QLN::QLNErr& failure) {
    LogStatement(LogLevel::err) << "QLN Error in UniversalRender: " << failure.message << " ["
                                << failure.details << "]";
  }
}

void TraceFrame(const PF_InData* in_data, const PF_EffectWorld& input, PF_PixelFormat format) {
  // A zero time_scale gives 0 seconds. current_time 48 at time_scale 24 prints "2.000".
  const float seconds = in_data->time_scale == 0
                            ? 0.0f
                            : static_cast<float>(in_data->current_time) /
                                  static_cast<float>(in_data->time_scale);
  char time_text[32];
  std::snprintf(time_text, sizeof time_text, "%.3f", static_cast<double>(seconds));
  RENDER_TRACE() << "UniversalRender: "
                 << "Time: " << time_text << ", [" << input.width << "x"
                 << input.height << "], " << render::BitsPerChannel(format) << " bit ("
                 << FormatCharacters(format) << ")";
}

PF_Err ApplyStoredLut(const PF_InData* in_data, const PF_EffectWorld& input, PF_EffectWorld& output,
                      const PluginParams& params, PF_PixelFormat format) {
  in_data->inter.progress(in_data->effect_ref, 0, 100);  // the answer does not matter
  const double strength = render::StrengthFromIntensity(params.intensity);
  const render::LutSampler sampler = render::LutSampler::ForStrip(params.stored_state->lut, strength);
  const std::int64_t start = MonotonicNanoseconds();
  const bool refused = render::ApplyLut(sampler, input, output, format);
  LogStatement(LogLevel::trace) << SourceTag(__FILE__, __LINE__, kRenderTagFunction)
                                << TimingMessage("lut_lookup_time", start, MonotonicNanoseconds());
  // ApplyLut returns true when it refuses the frame, and that refusal becomes
  // PF_Err_BAD_CALLBACK_PARAM.
  return refused ? PF_Err_BAD_CALLBACK_PARAM : PF_Err_NONE;
}

}  // namespace

namespace {

// Match Here may fill the LUT on the command thread while frames render: the
// flag is read with acquire ordering to pair with its release store after the
// whole table is written, so a frame that sees it set sees the whole table.
bool LutIsValid(const StoredStateRecord& state) {
  // std::atomic_ref needs a non-const object, although the load never writes.
  auto& flag = const_cast<std::uint8_t&>(state.lut_valid);
  return std::atomic_ref<std::uint8_t>(flag).load(std::memory_order_acquire) != 0;
}

}  // namespace

PF_Err UniversalRender(const PF_InData* in_data, const PF_EffectWorld* input, PF_OutData* out_data,
                       PF_EffectWorld* output, const std::shared_ptr<PluginParams>& params,
                       PF_PixelFormat format, GlobalData* global) {
  const StoredStateRecord* state = params->stored_state;
  // Without a stored state the LUT is not valid and there is no error, so the frame gets the
  // select-a-layer card.
  const bool lut_valid = state != nullptr && LutIsValid(*state);
  const bool has_error = state != nullptr && state->error_text[0] != '\0';

  // This frame's own reference: replacing the shared client meanwhile
  // cannot take it away.
  std::shared_ptr<QLN::Rest> client;
  if (global != nullptr && global->client != nullptr) client = global->client->Acquire();
  // The bump runs before the card choice. A frame that will show the error card still wakes the
  // companion when no LUT is valid.
  if (client != nullptr && !lut_valid && !client->launch_attempted) BumpCompanion(*client);

  TraceFrame(in_data, *input, format);
  if (client != nullptr && client->launch_attempted) {
    RENDER_TRACE() << "UniversalRender: QLN has failed to start previously, skipping";
    DrawCard(in_data, *input, *output, format,
             {"Can't connect to the QUILLON", "Please start or restart it.",
              "Then, click the Reconnect button from this plugin."});
    // REFRESH_UI lets the UI update run again so the panel can show Reconnect.
    out_data->out_flags |= PF_OutFlag_REFRESH_UI;
    return PF_Err_NONE;
  }
  if (has_error) {
    DrawCard(in_data, *input, *output, format, ErrorCard(state->error_text));
    // The frame succeeds whatever DrawCard returns, as in the connection case above.
    return PF_Err_NONE;
  }
  if (lut_valid) return ApplyStoredLut(in_data, *input, *output, *params, format);
  const PF_Err err = DrawCard(in_data, *input, *output, format,
                              {"Select a layer and then press \"Match Here\".", "", ""});
  // Any failure of this card is reported as PF_Err_INTERNAL_STRUCT_DAMAGED, whatever DrawCard
  // returned.
  return err == PF_Err_NONE ? PF_Err_NONE : PF_Err_INTERNAL_STRUCT_DAMAGED;
}

namespace {

// The output world's pixel format: the World Suite's answer, or in
// Premiere Pro the Pixel Format Suite's.
PF_Err OutputPixelFormat(const PF_InData* in_data, SuiteCache& suites, const PF_EffectWorld* output,
                         PF_PixelFormat& format) {
  format = PF_PixelFormat_INVALID;
  PF_Err err = suites.Get<PF_WorldSuite2>()->PF_GetPixelFormat(output, &format);
  // Premiere's answer replaces the World Suite's, and it is asked for only when the World Suite
  // call succeeded.
  if (err == PF_Err_NONE && IsPremiere(in_data)) {
    err = suites.Get<PF_PixelFormatSuite1>()->GetPixelFormat(output, &format);
  }
  LogHostError(err);
  return err;
}

}  // namespace

PF_Err RenderFrame(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                   PF_LayerDef* input, PF_LayerDef* output) {
  SuiteCache suites(in_data->pica_basicP);
  const PF_HandleSuite2* handles = suites.Get<PF_HandleSuite2>();
  auto frame = std::make_shared<PluginParams>();
  // Intensity is a float slider, so its value is read from fs_d.
  frame->intensity = static_cast<float>(params[PARAM_INTENSITY]->u.fs_d.value);
  // Render only reads the record; it stays locked for the whole frame.
  LockedStoredState state(handles, StoredStateHandle(params));
  frame->stored_state = state.get();

  PF_PixelFormat format = PF_PixelFormat_INVALID;
  PF_Err err = OutputPixelFormat(in_data, suites, output, format);
  if (err == PF_Err_NONE) {
    // Global data is locked only around UniversalRender, and only once the pixel format is known.
    LockedHandle<GlobalData> global(handles, out_data->global_data);
    err = UniversalRender(in_data, input, out_data, output, frame, format, global.get());
  }
  return err;
}

PF_Err PreRender(PF_InData* in_data, PF_OutData* /*out_data*/, PF_PreRenderExtra* extra) {
  PF_RenderRequest request = extra->input->output_request;
  // The host's request is copied and widened to all four channels before checking out the input.
  request.channel_mask = PF_ChannelMask_ARGB;
  PF_CheckoutResult checkout{};
  // Checkout id 0 is the id that SmartRender later passes to checkout_layer_pixels.
  const PF_Err err = extra->cb->checkout_layer(in_data->effect_ref, PARAM_INPUT, 0, &request,
                                               in_data->current_time, in_data->time_step,
                                               in_data->time_scale, &checkout);
  if (err != PF_Err_NONE) {
    LogHostError(err);
    return err;
  }
  UnionRect(extra->output->result_rect, checkout.result_rect);
  UnionRect(extra->output->max_result_rect, checkout.max_result_rect);
  return PF_Err_NONE;
}

void UnionRect(PF_LRect& target, const PF_LRect& other) {
  // For example, target {0,0,0,0} is empty and simply becomes other. An other with left 10 and
  // right 5 is empty and leaves target unchanged.
  const bool target_empty = target.left >= target.right || target.top >= target.bottom;
  const bool other_empty = other.left >= other.right || other.top >= other.bottom;
  if (target_empty) {
    target = other;
  } else if (!other_empty) {
    target.left = std::min(target.left, other.left);
    target.top = std::min(target.top, other.top);
    target.right = std::max(target.right, other.right);
    target.bottom = std::max(target.bottom, other.bottom);
  }
}

PF_Err SmartRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra) {
  PF_EffectWorld* input = nullptr;
  PF_EffectWorld* output = nullptr;
  PF_Err result = extra->cb->checkout_layer_pixels(in_data->effect_ref, 0, &input);
  if (result != PF_Err_NONE) {
    LogHostError(result);
  } else {
    // The output is checked out only when the input was.
    result = extra->cb->checkout_output(in_data->effect_ref, &output);
    LogHostError(result);
  }

  // This frame's own copies of the parameters (entry 0 is not used).
  PF_ParamDef defs[PARAM_COUNT]{};
  PF_ParamDef* params[PARAM_COUNT]{};
  bool checked_out[PARAM_COUNT]{};
  // After a failure the loop keeps pointing params at zeroed entries but checks nothing more out.
  for (PF_ParamIndex index = 1; index < PARAM_COUNT; ++index) {
    params[index] = &defs[index];
    if (result != PF_Err_NONE) continue;
    result = in_data->inter.checkout_param(in_data->effect_ref, index, in_data->current_time,
                                           in_data->time_step, in_data->time_scale, &defs[index]);
    if (result == PF_Err_NONE) {
      checked_out[index] = true;
    } else {
      LogHostError(result);
      // A failed checkout leaves its entry zeroed rather than partly filled.
      defs[index] = PF_ParamDef{};
    }
  }

  if (result == PF_Err_NONE) {
    result = RenderFrame(in_data, out_data, params, input, output);
    LogHostError(result);
  }
  // Only the parameters actually checked out are checked in, and this happens even when the render
  // failed.
  for (PF_ParamIndex index = 1; index < PARAM_COUNT; ++index) {
    if (checked_out[index]) in_data->inter.checkin_param(in_data->effect_ref, &defs[index]);
  }
  return result;
}
