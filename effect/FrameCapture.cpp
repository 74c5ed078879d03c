/*
 * Reads two layers at chosen times into the stored state record. CaptureFrames checks out the
 * reference and style parameters and takes the pixel depth from the reference's format. When both
 * worlds have readable rows, it samples each onto a square grid of kGrid by kGrid bilinear samples
 * stored as 0 .. 1 floats, then draws the preview and forces a rerender. IsWorldNotBlack uses the
 * same checkout, depth and grid to tell whether one layer has any non-zero colour. Each
 * depth-specific step is a template over the SDK pixel type, chosen by a switch that treats every
 * unmatched depth as 8 bits.
 */
#include "FrameCapture.h"

#include <cstddef>
#include <optional>

#include "HostCallChain.h"
#include "Params.h"
#include "PreviewPicture.h"
#include "ProductIdentity.h"
#include "Suites.h"
#include "Log.h"

namespace {

// The state's image buffers must hold 3 * kGrid * kGrid floats, since sample (x, y) fills the
// three at 3 * (kGrid * y + x).
constexpr int kGrid = kCaptureSize;  // samples per row and column

// How each depth's channel values become 0 .. 1.
template <typename Pixel>
struct CaptureChannel;

template <>
struct CaptureChannel<PF_Pixel8> {
  // 8-bit channels are already within 0 .. 255.
  static float Clamp(float value) { return value; }
  static float ToUnit(float value) { return value / 255.0f; }
};

template <>
struct CaptureChannel<PF_Pixel16> {
  // 16-bit white is 32768; anything above it is white too.
  static float Clamp(float value) { return value > 32768.0f ? 32768.0f : value; }
  // Example: 32768 becomes 1.0 and 16384 becomes 0.5.
  static float ToUnit(float value) { return value * (1.0f / 32768.0f); }
};

template <>
struct CaptureChannel<PF_PixelFloat> {
  // Float values are cut to 0 .. 1, so negative and over-bright values stay within the unit range.
  static float Clamp(float value) {
    if (value < 0.0f) return 0.0f;
    return value > 1.0f ? 1.0f : value;
  }
  static float ToUnit(float value) { return value; }
};

template <typename Pixel>
const Pixel& PixelAt(const PF_EffectWorld& world, int x, int y) {
  const auto* row = static_cast<const unsigned char*>(world.data) +
                    static_cast<std::ptrdiff_t>(y) * world.rowbytes;
  return reinterpret_cast<const Pixel*>(row)[x];
}

template <typename Channel>
Channel Blend(Channel c00, Channel c10, Channel c01, Channel c11, float fx, float fy) {
  // The four weights always sum to 1. Example: fx = fy = 0.5 weights each corner 0.25, so 8-bit
  // channels of 0, 0, 0 and 255 give 63.75, stored as 63.
  const float value = static_cast<float>(c00) * (1.0f - fy) * (1.0f - fx) +
                      static_cast<float>(c10) * (1.0f - fy) * fx +
                      static_cast<float>(c01) * (1.0f - fx) * fy + static_cast<float>(c11) * fy * fx;
  // Integer channels keep whole values: truncated toward zero.
  return static_cast<Channel>(value);
}

// The capture grid's step across a side of `extent` pixels.
float GridStep(A_long extent) {
  // Sample i sits at i * extent / kGrid, so the last of the kGrid samples falls one step short of
  // the far edge.
  return static_cast<float>(static_cast<double>(extent) * (1.0 / kGrid));
}

// Unknown depths take the 8-bit pixel size, matching the 8-bit default of the sampling switches.
std::size_t PixelSize(WorldDepth depth) {
  switch (depth) {
    case render::Depth16: return sizeof(PF_Pixel16);
    case render::DepthFloat: return sizeof(PF_PixelFloat);
    default: return sizeof(PF_Pixel8);
  }
}

// A world the capture can read: pixels, a size, and rows long enough.
bool HasPixels(const PF_EffectWorld& world, std::size_t pixel_size) {
  // Zero or negative rowbytes are rejected. Example: a 100-pixel-wide 8-bit world of 4-byte pixels
  // needs rowbytes of at least 400.
  return world.data != nullptr && world.width >= 1 && world.height >= 1 && world.rowbytes >= 1 &&
         static_cast<std::size_t>(world.rowbytes) >= static_cast<std::size_t>(world.width) * pixel_size;
}

// Samples one world onto the grid into `image`; true when a sample holds
// colour (a channel above 0.01 before the conversion to 0 .. 1).
template <typename Pixel>
bool SampleWorld(const PF_EffectWorld& world, float* image) {
  using Channel = CaptureChannel<Pixel>;
  const float sx = GridStep(world.width);
  const float sy = GridStep(world.height);
  bool coloured = false;
  for (int y = 0; y < kGrid; ++y) {
    for (int x = 0; x < kGrid; ++x) {
      const Pixel sample = SampleBilinear<Pixel>(static_cast<float>(x) * sx, static_cast<float>(y) * sy, world);
      const float rgb[3] = {Channel::Clamp(static_cast<float>(sample.red)),
                            Channel::Clamp(static_cast<float>(sample.green)),
                            Channel::Clamp(static_cast<float>(sample.blue))};
      float* out = image + 3 * (static_cast<std::size_t>(kGrid) * y + x);
      for (int c = 0; c < 3; ++c) {
        // The threshold is tested on the clamped raw value. Any 8-bit or 16-bit channel of 1 or
        // more counts, while a float channel must exceed 0.01.
        if (rgb[c] > 0.01f) coloured = true;
        out[c] = Channel::ToUnit(rgb[c]);
      }
    }
  }
  return coloured;
}

template <typename Pixel>
void ProcessRefAndStyleAt(const PF_EffectWorld& ref_world, const PF_EffectWorld& style_world,
                          StoredStateRecord& state) {
  LOG_SOURCE(LogLevel::trace) << "ProcessRefAndStyle: Starting. Ref size: " << ref_world.width << "x"
                              << ref_world.height << ", Style size: " << style_world.width << "x"
                              << style_world.height;
  // The colour results are only logged; the buffers are written either way.
  const bool ref_coloured = SampleWorld<Pixel>(ref_world, state.reference_image);
  LOG_SOURCE(LogLevel::trace) << "Ref image processing complete. Has non-zero pixels: "
                              << (ref_coloured ? "YES" : "NO");
  const bool style_coloured = SampleWorld<Pixel>(style_world, state.style_image);
  LOG_SOURCE(LogLevel::trace) << "Style image processing complete. Has non-zero pixels: "
                              << (style_coloured ? "YES" : "NO");
  LOG_SOURCE(LogLevel::trace) << "ProcessRefAndStyle: Completed copying image data to buffers";
}

template <typename Pixel>
bool HasNonBlackSample(const PF_EffectWorld& world) {
  // Unlike SampleWorld's threshold, this test is exact, so a float channel of 0.001 already
  // counts. The scan stops at the first such sample.
  const float sx = GridStep(world.width);
  const float sy = GridStep(world.height);
  for (int y = 0; y < kGrid; ++y) {
    for (int x = 0; x < kGrid; ++x) {
      const Pixel sample = SampleBilinear<Pixel>(static_cast<float>(x) * sx, static_cast<float>(y) * sy, world);
      // A float NaN is not zero either.
      if (sample.red != 0 || sample.green != 0 || sample.blue != 0) return true;
    }
  }
  return false;
}

bool WorldHasColour(WorldDepth depth, const PF_EffectWorld& world) {
  switch (depth) {
    case render::Depth16: return HasNonBlackSample<PF_Pixel16>(world);
    case render::DepthFloat: return HasNonBlackSample<PF_PixelFloat>(world);
    default: return HasNonBlackSample<PF_Pixel8>(world);
  }
}

// A layer parameter checked out of the host for a scope. CheckIn() returns
// the host's result; a record still checked out at the end of the scope (an
// exception passed through) is checked in then.
class CheckedOutParam {
 public:
  explicit CheckedOutParam(PF_InData* in_data) : in_data_(in_data) {}
  ~CheckedOutParam() { CheckIn(); }
  CheckedOutParam(const CheckedOutParam&) = delete;
  CheckedOutParam& operator=(const CheckedOutParam&) = delete;

  PF_Err CheckOut(PF_ParamIndex index, A_long time) {
    // Reset before every checkout so the host fills a zeroed record.
    param_ = PF_ParamDef{};
    const PF_Err err = in_data_->inter.checkout_param(in_data_->effect_ref, index, time, in_data_->time_step,
                                                      in_data_->time_scale, &param_);
    // Held only on success, so a failed checkout is never checked in.
    held_ = err == PF_Err_NONE;
    return LogHostError(err);
  }
  PF_Err CheckIn() {
    if (!held_) return PF_Err_NONE;
    // Cleared before the call, so the destructor does not repeat a failing check-in.
    held_ = false;
    return LogHostError(in_data_->inter.checkin_param(in_data_->effect_ref, &param_));
  }
  const PF_EffectWorld& world() const { return param_.u.ld; }

 private:
  PF_InData* in_data_;
  PF_ParamDef param_{};
  bool held_ = false;
};

}  // namespace

WorldDepth CaptureDepth(PF_PixelFormat code) {
  // Codes that render::DepthOfKnownCode does not know fall back to 8 bits, with a warning.
  if (const std::optional<WorldDepth> depth = render::DepthOfKnownCode(code)) return *depth;
  LogStatement(LogLevel::warn) << "Unknown pixel format, defaulting to 8bpc";
  return render::Depth8;
}

std::pair<PF_Err, PF_PixelFormat> GetWorldPixelFormat(PF_InData* in_data, PF_OutData* out_data,
                                                      const PF_EffectWorld* world) {
  if (IsPremiere(in_data)) {
    ScopedSuite<PF_PixelFormatSuite1> formats(in_data, out_data);
    PrPixelFormat code = 0;
    const PF_Err err = LogHostError(formats->GetPixelFormat(world, &code));
    return {err, code};
  }
  // After Effects hands every layer over at the project's depth.
  SuiteCache suites(in_data->pica_basicP);
  const AEGP_ProjSuite9* projects = suites.Get<AEGP_ProjSuite9>();
  HostCallChain calls;
  AEGP_ProjectH project = nullptr;
  AEGP_ProjBitDepth depth = AEGP_ProjBitDepth_8;
  calls.Check(projects->AEGP_GetProjectByIndex(0, &project));
  if (calls.ok()) calls.Check(projects->AEGP_GetProjectBitDepth(project, &depth));
  // A failed project query returns its error with the ARGB32 format. Callers in this file use only
  // the format, so such a failure is captured at ARGB32's depth.
  if (!calls.ok()) return {calls.result(), PF_PixelFormat_ARGB32};
  switch (depth) {
    case AEGP_ProjBitDepth_8: return {PF_Err_NONE, PF_PixelFormat_ARGB32};
    case AEGP_ProjBitDepth_16: return {PF_Err_NONE, PF_PixelFormat_ARGB64};
    case AEGP_ProjBitDepth_32: return {PF_Err_NONE, PF_PixelFormat_ARGB128};
    // An unlisted project depth yields format 0 with no error, and CaptureDepth then decides its
    // depth.
    default: return {PF_Err_NONE, 0};
  }
}

template <typename Pixel>
Pixel SampleBilinear(float x, float y, const PF_EffectWorld& world) {
  const float max_x = static_cast<float>(world.width - 1);
  const float max_y = static_cast<float>(world.height - 1);
  // Coordinates are clamped into the world, which needs a width and height of at least 1. In this
  // file, HasPixels ensures that before sampling.
  if (x < 0.0f) x = 0.0f;
  if (x > max_x) x = max_x;
  if (y < 0.0f) y = 0.0f;
  if (y > max_y) y = max_y;
  const int x0 = static_cast<int>(x);
  const int y0 = static_cast<int>(y);
  // At the right or bottom edge, the missing neighbours reuse p00. Example: with width 4, x = 2.5
  // blends columns 2 and 3 with fx = 0.5, while x = 3 reads only column 3.
  const bool has_right = x < max_x;
  const bool has_below = y < max_y;
  const Pixel& p00 = PixelAt<Pixel>(world, x0, y0);
  const Pixel& p10 = has_right ? PixelAt<Pixel>(world, x0 + 1, y0) : p00;
  const Pixel& p01 = has_below ? PixelAt<Pixel>(world, x0, y0 + 1) : p00;
  const Pixel& p11 = has_right && has_below ? PixelAt<Pixel>(world, x0 + 1, y0 + 1) : p00;
  const float fx = x - static_cast<float>(x0);
  const float fy = y - static_cast<float>(y0);
  Pixel result;
  result.alpha = Blend(p00.alpha, p10.alpha, p01.alpha, p11.alpha, fx, fy);
  result.red = Blend(p00.red, p10.red, p01.red, p11.red, fx, fy);
  result.green = Blend(p00.green, p10.green, p01.green, p11.green, fx, fy);
  result.blue = Blend(p00.blue, p10.blue, p01.blue, p11.blue, fx, fy);
  return result;
}

// Explicit instantiations for the three pixel types, so other translation units can link against
// them.
template PF_Pixel8 SampleBilinear<PF_Pixel8>(float, float, const PF_EffectWorld&);
template PF_Pixel16 SampleBilinear<PF_Pixel16>(float, float, const PF_EffectWorld&);
template PF_PixelFloat SampleBilinear<PF_PixelFloat>(float, float, const PF_EffectWorld&);

void ProcessRefAndStyle(WorldDepth depth, const PF_EffectWorld& ref_world,
                        const PF_EffectWorld& style_world, StoredStateRecord& state) {
  switch (depth) {
    case render::Depth16: return ProcessRefAndStyleAt<PF_Pixel16>(ref_world, style_world, state);
    case render::DepthFloat: return ProcessRefAndStyleAt<PF_PixelFloat>(ref_world, style_world, state);
    default: return ProcessRefAndStyleAt<PF_Pixel8>(ref_world, style_world, state);
  }
}

PF_Err CaptureFrames(PF_InData* in_data, PF_OutData* out_data, StoredStateRecord& state,
                     A_long ref_time, A_long style_time) {
  CheckedOutParam ref(in_data);
  CheckedOutParam style(in_data);
  // A failed reference checkout returns at once with nothing held. A failed style checkout leaves
  // the reference to be checked in by its destructor.
  if (const PF_Err err = ref.CheckOut(PARAM_INPUT, ref_time)) return err;
  if (const PF_Err err = style.CheckOut(PARAM_STYLE_LAYER, style_time)) return err;

  const PF_EffectWorld& ref_world = ref.world();
  const PF_EffectWorld& style_world = style.world();
  // The style layer is read at the reference's depth.
  const WorldDepth depth = CaptureDepth(GetWorldPixelFormat(in_data, out_data, &ref_world).second);
  // Both worlds must be readable at the reference's depth. Otherwise the state is left untouched,
  // and the call still succeeds if both check-ins do.
  const bool readable = HasPixels(ref_world, PixelSize(depth)) && HasPixels(style_world, PixelSize(depth));
  if (readable) {
    ProcessRefAndStyle(depth, ref_world, style_world, state);
    DrawPreview(state, ref_world, style_world);
    // Set only after the preview has been drawn from the new samples.
    state.preview_ready = 1;
  } else {
    LogStatement(LogLevel::warn) << "CaptureFrames: a layer has no readable pixels (reference "
                                 << ref_world.width << "x" << ref_world.height << ", style "
                                 << style_world.width << "x" << style_world.height << "); nothing captured";
  }

  // Both parameters are checked in before returning. The reference's check-in error takes
  // precedence over the style's.
  const PF_Err ref_checkin = ref.CheckIn();
  const PF_Err style_checkin = style.CheckIn();
  // The rerender is requested only when something was captured.
  if (readable) out_data->out_flags |= PF_OutFlag_FORCE_RERENDER;
  return ref_checkin != PF_Err_NONE ? ref_checkin : style_checkin;
}

PF_Err CaptureFramesNow(PF_InData* in_data, PF_OutData* out_data, StoredStateRecord& state) {
  // Both layers are read at the current time.
  return CaptureFrames(in_data, out_data, state, in_data->current_time, in_data->current_time);
}

PF_Err IsWorldNotBlack(PF_InData* in_data, PF_OutData* out_data, PF_ParamIndex param_index,
                       bool& not_black) {
  // Cleared first, so every early return reports a black frame.
  not_black = false;
  CheckedOutParam layer(in_data);
  if (const PF_Err err = layer.CheckOut(param_index, in_data->current_time)) return err;
  const PF_EffectWorld& world = layer.world();
  // A world without data or size is logged and treated as black.
  if (world.data != nullptr && world.width >= 1 && world.height >= 1 && world.rowbytes >= 1) {
    const WorldDepth depth = CaptureDepth(GetWorldPixelFormat(in_data, out_data, &world).second);
    // Rows too short for the depth cannot be read; such a frame stays "black".
    if (HasPixels(world, PixelSize(depth))) not_black = WorldHasColour(depth, world);
  } else {
    LOG_SOURCE(LogLevel::debug) << "IsWorldNotBlack: Invalid layer data - "
                                << "data="
                                << (world.data == nullptr ? "null" : "valid") << ", width=" << world.width
                                << ", height=" << world.height << ", rowbytes=" << world.rowbytes;
  }
  // The result is the check-in's, so a frame with colour can still come back with a failing
  // check-in.
  return layer.CheckIn();
}
