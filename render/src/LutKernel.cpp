#include "render/LutKernel.h"

#include <algorithm>
#include <cmath>

#include "AE_Effect.h"
#include "render/PixelIteration.h"

namespace render {
namespace {

// Clamps that send NaN to 0, so that no NaN reaches an integer conversion.
inline float AtLeastZero(float v) { return v > 0.0f ? v : 0.0f; }
inline float Clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// Strengths past this many full passes are taken as this many: enough for any
// Intensity, and it keeps the pass loop finite (t - 1 == t from 2^24 on).
constexpr double kMostPasses = 64.0;

float PassStrength(double strength) {
  if (!(strength > 0.0)) return 0.0f;
  return static_cast<float>(std::min(strength, kMostPasses));
}

// Nearest integer, ties to even, for 0 <= v <= 2^23: adding 2^23 leaves no
// fraction bits, so the float addition itself does the rounding.
inline float RoundToEven(float v) {
  constexpr float kNoFraction = 8388608.0f;
  volatile float shifted = v + kNoFraction;  // not folded away by the optimiser
  return shifted - kNoFraction;
}

// How each depth converts between its channels and the table's floats.
struct Bytes {
  using Value = std::uint8_t;
  static float ToLookup(Value c) { return static_cast<float>(c) / 255.0f; }
  static Value FromLookup(float v) { return static_cast<Value>(std::min(1.0f, AtLeastZero(v)) * 255.0f); }
  static Value Blend(Value looked, float w, Value current) {
    return static_cast<Value>(static_cast<float>(looked) * w + (1.0f - w) * static_cast<float>(current));
  }
};

struct Words {
  using Value = std::uint32_t;  // source channels may exceed white (32768)
  static constexpr Value kWhite = 32768;
  static float ToLookup(Value c) { return static_cast<float>(std::min(c, kWhite)) * (1.0f / 32768.0f); }
  static Value FromLookup(float v) { return static_cast<Value>(std::min(1.0f, AtLeastZero(v)) * 32768.0f); }
  static Value Blend(Value looked, float w, Value current) {
    const auto blended = static_cast<Value>(static_cast<float>(looked) * w +
                                            static_cast<float>(current) * (1.0f - w));
    return std::min(blended, kWhite);
  }
  // Every output lies on one of the 256 levels of 8-bit colour, or is white.
  static A_u_short Output(Value c) {
    if (c >= kWhite) return kWhite;
    const Value q = std::min<Value>(255, (c * 255 + 16384) / 32768);
    return static_cast<A_u_short>(q * 128 + q / 2);
  }
};

struct Floats {
  using Value = float;
  static float ToLookup(Value c) { return Clamp01(c); }
  static Value FromLookup(float v) { return v; }
  static Value Blend(Value looked, float w, Value current) {
    return Clamp01(w * looked + (1.0f - w) * current);
  }
  // Every output is one of the 256 levels k / 255.
  static float Output(float c) { return RoundToEven(Clamp01(c) * 255.0f) * (1.0f / 255.0f); }
};

// Runs the Intensity passes on a colour in the depth's channel scale.
template <class Depth>
void ApplyPasses(const LutSampler& sampler, typename Depth::Value (&colour)[3]) {
  using Value = typename Depth::Value;
  float t = PassStrength(sampler.strength);
  while (t > 0.0f) {
    const float w = std::min(1.0f, t);
    const LutColour looked = sampler.lookup(Depth::ToLookup(colour[0]), Depth::ToLookup(colour[1]),
                                            Depth::ToLookup(colour[2]));
    Value next[3] = {Depth::FromLookup(looked.r), Depth::FromLookup(looked.g),
                     Depth::FromLookup(looked.b)};
    if (w != 1.0f) {
      for (int c = 0; c < 3; ++c) next[c] = Depth::Blend(next[c], w, colour[c]);
    }
    for (int c = 0; c < 3; ++c) colour[c] = next[c];
    t -= w;
  }
}

}  // namespace

float StrengthFromIntensity(float intensity) {
  const float effective = intensity <= 100.0f ? intensity : (intensity - 100.0f) * 0.5f + 100.0f;
  return effective / 100.0f;
}

LutSampler LutSampler::ForStrip(const LutStrip& strip, double strength) {
  LutSampler sampler;
  sampler.data = strip.values;
  sampler.strength = strength;
  return sampler;
}

LutColour LutSampler::sample2D(float u, float v) const {
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  const float x = Clamp01(u) * w;
  const float y = Clamp01(v) * h;
  const float x1 = x >= w - 1.0f ? w - 1.0f : x + 1.0f;
  const float y1 = y >= h - 1.0f ? h - 1.0f : y + 1.0f;
  const float fx = x - std::floor(x);
  const float fy = y - std::floor(y);
  // u or v of exactly 1 lands one texel past the edge; the edge texel is read
  // instead (its weight there is 1 and the neighbour's 0).
  const std::size_t col0 = std::min(static_cast<std::uint32_t>(x), width - 1);
  const std::size_t row0 = std::min(static_cast<std::uint32_t>(y), height - 1);
  const std::size_t col1 = static_cast<std::uint32_t>(x1);
  const std::size_t row1 = static_cast<std::uint32_t>(y1);
  const float* t00 = data + (col0 + width * row0) * channels;
  const float* t10 = data + (col1 + width * row0) * channels;
  const float* t01 = data + (col0 + width * row1) * channels;
  const float* t11 = data + (col1 + width * row1) * channels;
  float out[3];
  for (int c = 0; c < 3; ++c) {
    out[c] = (1.0f - fx) * t00[c] * (1.0f - fy) + fx * t10[c] * (1.0f - fy) +
             (1.0f - fx) * t01[c] * fy + fx * t11[c] * fy;
  }
  return {out[0], out[1], out[2]};
}

LutColour LutSampler::lookup(float r, float g, float b) const {
  const float n = static_cast<float>(height);
  const float k = (n - 1.0f) / n;
  // Blue sits half a grid step of a slice lower than red and green.
  float s = (k * b) * n - 0.5f / n;
  if (s < 0.0f) s = 0.0f;
  const float f = s - std::floor(s);
  const float z = s - f;
  float u = z + k * r;
  if (u < 0.0f) u = 0.0f;
  u = u / n;
  float v = k * g;
  if (v < 0.0f) v = 0.0f;
  const LutColour a = sample2D(u, v);
  if (f == 0.0f) return a;
  const LutColour next = sample2D(1.0f / n + u, v);  // the next blue slice
  if (f == 1.0f) return next;
  return {(next.r - a.r) * f + a.r, (next.g - a.g) * f + a.g, (next.b - a.b) * f + a.b};
}

PF_Err LutKernel8(void* context, A_long, A_long, const PF_Pixel8* in, PF_Pixel8* out) {
  const auto& sampler = *static_cast<const LutSampler*>(context);
  Bytes::Value colour[3] = {in->red, in->green, in->blue};
  ApplyPasses<Bytes>(sampler, colour);
  *out = {in->alpha, colour[0], colour[1], colour[2]};
  return PF_Err_NONE;
}

PF_Err LutKernel16(void* context, A_long, A_long, const PF_Pixel16* in, PF_Pixel16* out) {
  const auto& sampler = *static_cast<const LutSampler*>(context);
  Words::Value colour[3] = {in->red, in->green, in->blue};
  ApplyPasses<Words>(sampler, colour);
  *out = {Words::Output(in->alpha), Words::Output(colour[0]), Words::Output(colour[1]),
          Words::Output(colour[2])};
  return PF_Err_NONE;
}

PF_Err LutKernelFloat(void* context, A_long, A_long, const PF_PixelFloat* in,
                      PF_PixelFloat* out) {
  const auto& sampler = *static_cast<const LutSampler*>(context);
  Floats::Value colour[3] = {in->red, in->green, in->blue};
  ApplyPasses<Floats>(sampler, colour);
  *out = {Floats::Output(in->alpha), Floats::Output(colour[0]), Floats::Output(colour[1]),
          Floats::Output(colour[2])};
  return PF_Err_NONE;
}

bool ApplyLut(const LutSampler& sampler, const PF_EffectWorld& input, PF_EffectWorld& output,
              PF_PixelFormat outputFormat) {
  // The region is the output's; an input smaller than the output is never read
  // past its own edges.
  const A_long width = std::min(output.width, input.width);
  const A_long height = std::min(output.height, input.height);
  void* context = const_cast<LutSampler*>(&sampler);
  switch (WorldDepthOf(outputFormat)) {
    case DepthFloat:
      return iterateParallelRaw<PF_PixelFloat, PF_PixelFloat>(
          &LutKernelFloat, context, input.data, input.rowbytes, output.data, output.rowbytes, width,
          height);
    case Depth16:
      return iterateParallelRaw<PF_Pixel16, PF_Pixel16>(&LutKernel16, context, input.data,
                                                        input.rowbytes, output.data,
                                                        output.rowbytes, width, height);
    case Depth8:
      break;
  }
  return iterateParallelRaw<PF_Pixel8, PF_Pixel8>(&LutKernel8, context, input.data, input.rowbytes,
                                                  output.data, output.rowbytes, width, height);
}

}  // namespace render
