/*
 * Samples a colour table laid out as a strip of `height` blue slices side by side, with green down
 * the rows and red across each slice. lookup picks the two blue slices around b, finds the red and
 * green position in each, samples each with sample2D, and blends the two by the blue fraction.
 * StrengthFromIntensity turns the Intensity control into the strength the passes use.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "UnitClamp.h"
#include "render/LutKernel.h"

namespace render {

// Intensities above 100 count half: 200 gives 150 / 100 = 1.5.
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
  // The neighbour texel is held at the last column or row, so the four reads stay inside the
  // table.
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
    // The vector kernels repeat these products and sums lane by lane in this order, so reordering
    // them breaks the match.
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
  // With height 32 and b = 0.5, s = 15.5 - 1/64 = 15.484, so slices 15 and 16 blend with f =
  // 0.484.
  const float f = s - std::floor(s);
  const float z = s - f;
  float u = z + k * r;
  if (u < 0.0f) u = 0.0f;
  u = u / n;
  float v = k * g;
  if (v < 0.0f) v = 0.0f;
  const LutColour a = sample2D(u, v);
  // An f of exactly 0 or 1 returns a single slice with no blend.
  if (f == 0.0f) return a;
  const LutColour next = sample2D(1.0f / n + u, v);  // the next blue slice
  if (f == 1.0f) return next;
  return {(next.r - a.r) * f + a.r, (next.g - a.g) * f + a.g, (next.b - a.b) * f + a.b};
}

}  // namespace render
