// The colour lookup specialised for the stored table's layout (1024 x 32
// texels of 3 floats) and for inputs already limited to 0 .. 1, as the kernels
// have them. Same arithmetic, in the same order, as LutSampler::lookup and
// sample2D; the three channels of a texel are worked on side by side.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "UnitClamp.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#define TINTORA_RENDER_SSE2 1
#endif

// The per-pixel steps are small enough to inline into each kernel, which the
// optimiser does not always see on its own.
#if defined(_MSC_VER)
#define TINTORA_RENDER_INLINE __forceinline
#else
#define TINTORA_RENDER_INLINE inline __attribute__((always_inline))
#endif

namespace render {

#ifdef TINTORA_RENDER_SSE2
// Four copies of a constant, as one load. Seeing the value, GCC loads one
// copy and spreads it with a shuffle: an extra instruction per use, per pixel.
template <float kValue>
inline __m128 Splat() {
  alignas(16) static constexpr float lanes[4] = {kValue, kValue, kValue, kValue};
  const float* at = lanes;
#if defined(__GNUC__)
  __asm__(""
          : "+r"(at));  // hides the value
#endif
  return _mm_load_ps(at);
}
#endif

// Four floats worked on lane by lane: red, green, blue and one unused lane.
// Lane-wise IEEE operations round exactly as the scalar ones.
#ifdef TINTORA_RENDER_SSE2
struct Lanes {
  __m128 v;
  static Lanes All(float x) { return {_mm_set1_ps(x)}; }
  static Lanes LoadAligned(const float* p) { return {_mm_load_ps(p)}; }
  static Lanes Load3(const float* p) { return {_mm_setr_ps(p[0], p[1], p[2], 0.0f)}; }
  void Store(float* out) const { _mm_storeu_ps(out, v); }
  friend Lanes operator+(Lanes a, Lanes b) { return {_mm_add_ps(a.v, b.v)}; }
  friend Lanes operator-(Lanes a, Lanes b) { return {_mm_sub_ps(a.v, b.v)}; }
  friend Lanes operator*(Lanes a, Lanes b) { return {_mm_mul_ps(a.v, b.v)}; }
};
#else
struct Lanes {
  float v[4];
  static Lanes All(float x) { return {{x, x, x, x}}; }
  static Lanes LoadAligned(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
  static Lanes Load3(const float* p) { return {{p[0], p[1], p[2], 0.0f}}; }
  void Store(float* out) const {
    for (int i = 0; i < 4; ++i) out[i] = v[i];
  }
  template <class Op>
  static Lanes Each(Lanes a, Lanes b, Op op) {
    return {{op(a.v[0], b.v[0]), op(a.v[1], b.v[1]), op(a.v[2], b.v[2]), op(a.v[3], b.v[3])}};
  }
  friend Lanes operator+(Lanes a, Lanes b) {
    return Each(a, b, [](float x, float y) { return x + y; });
  }
  friend Lanes operator-(Lanes a, Lanes b) {
    return Each(a, b, [](float x, float y) { return x - y; });
  }
  friend Lanes operator*(Lanes a, Lanes b) {
    return Each(a, b, [](float x, float y) { return x * y; });
  }
};
#endif

// The lookup for the stored layout. Its exact, literal steps (SliceAt,
// RowsAt, ColumnsAt) build the per-process plans; the kernels' own path is
// the shortened one of operator() and Lookup.
class StripLookup {
 public:
  static constexpr std::uint32_t kWidth = 1024, kHeight = 32;

  // The two blue slices a lookup reads and the weight between them.
  struct Slice {
    float f;          // weight of the upper slice
    std::uint32_t z;  // lower slice
  };
  // The two texture rows (green) a lookup reads, as float offsets into the
  // padded table.
  struct Rows {
    std::uint32_t row0, row1;
    float fy;
  };
  // The two texel columns of one bilinear sample, as float offsets in a row
  // of the padded table.
  struct Columns {
    std::uint32_t col0, col1;
    float fx;
  };

  // Floats per texel of the padded table: the three of the stored table and
  // one unused, so that a texel is one aligned four-float load.
  static constexpr std::uint32_t kStride = 4;
  // Each padded row ends with a copy of its last texel, so that the column
  // after the last needs no limiting: reading it reads the last one.
  static constexpr std::uint32_t kRowFloats = kStride * (kWidth + 1);
  static constexpr std::size_t kPaddedFloats = std::size_t{kRowFloats} * kHeight;

  // Copies a stored table (three floats per texel) into `padded`
  // (kPaddedFloats floats, 16-byte aligned).
  static void Pad(const float* stored, float* padded) {
    for (std::uint32_t row = 0; row < kHeight; ++row) {
      float* to = padded + std::size_t{kRowFloats} * row;
      const float* from = stored + std::size_t{3} * kWidth * row;
      for (std::uint32_t column = 0; column <= kWidth; ++column, to += kStride) {
        std::memcpy(to, from + 3 * std::min(column, kWidth - 1), 3 * sizeof(float));
        to[3] = 0.0f;
      }
    }
  }

  // `padded`: a table made by Pad.
  explicit StripLookup(const float* padded) : data_(padded) {}

  static Slice SliceAt(float b) {
    float s = (k * b) * n - 0.5f / n;
    if (s < 0.0f) s = 0.0f;
    const float f = s - Floor(s);
    return {f, static_cast<std::uint32_t>(s - f)};
  }

  static Rows RowsAt(float g) {
    float v = k * g;
    if (v < 0.0f) v = 0.0f;
    constexpr float h = static_cast<float>(kHeight);
    const float y = Clamp01(v) * h;
    const float y1 = y >= h - 1.0f ? h - 1.0f : y + 1.0f;
    const auto row0 = static_cast<std::uint32_t>(y);
    return {kRowFloats * (row0 < kHeight ? row0 : kHeight - 1),
            kRowFloats * static_cast<std::uint32_t>(y1), y - Floor(y)};
  }

  // The columns of the lower slice (first) and of the upper one (second).
  static void ColumnsAt(std::uint32_t z, float r, Columns& lower, Columns& upper) {
    float u = static_cast<float>(z) + k * r;
    if (u < 0.0f) u = 0.0f;
    u = u / n;
    lower = ColumnsAtU(u);
    upper = ColumnsAtU(1.0f / n + u);
  }

  // The bilinear samples of both slices, blended by the slice weight.
  TINTORA_RENDER_INLINE Lanes Interpolate(const Rows& rows, float f, const Columns& lower,
                                          const Columns& upper) const {
    const Lanes a = Sample(rows, lower);
    if (f == 0.0f) return a;
    const Lanes next = Sample(rows, upper);
    if (f == 1.0f) return next;
    return (next - a) * Lanes::All(f) + a;
  }

  // lookup(r, g, b) for r, g, b in 0 .. 1; lane 3 of the result is unused.
  //
  // For such inputs the lookup's clamps never act and its divisions and
  // products by powers of two are exact, so it shortens to: s from 31 b,
  // which is (k b) n wherever s is above 0 (only where k b is subnormal may
  // the two round apart, and s is 0 there either way); the lower blue slice
  // z = floor(s) (which s - f gives exactly), the lower slice's column at
  // x = 32 t with t = z + k r, the upper slice's at 32 (1 + t), the row at
  // y = 32 k g. Where "last when x >= last, else x + 1" and min(x + 1, last)
  // differ, both truncate to the same texel.
  TINTORA_RENDER_INLINE Lanes operator()(float r, float g, float b) const {
    float s = kn * b - 0.5f / n;
    if (s < 0.0f) s = 0.0f;
    const float z = Floor(s);
    return LookupAtX(s - z, 32.0f * (z + k * r), RowsAtY(32.0f * (k * g)));
  }

  // The same with the blue slice's weight f, the lower slice's column
  // x = 32 t and the rows already known. Scaling by 32 is exact, so 32 (1 + t)
  // is 32 + x, and x itself may be summed from 32 z and ScaledRed(r).
  TINTORA_RENDER_INLINE Lanes LookupAtX(float f, float x, const Rows& rows) const {
    return Interpolate(rows, f, ColumnsAtX(x), ColumnsAtX(32.0f + x));
  }

  // 32 k r, red's part of x.
  static float ScaledRed(float r) { return 32.0f * (k * r); }

 private:
  static constexpr float n = static_cast<float>(kHeight);
  static constexpr float k = (n - 1.0f) / n;
  static constexpr float kn = n - 1.0f;

  // floor for the non-negative, finite values met here.
  static float Floor(float x) { return static_cast<float>(static_cast<std::int32_t>(x)); }

  static Columns ColumnsAtU(float u) {
    constexpr float w = static_cast<float>(kWidth);
    const float x = Clamp01(u) * w;
    const float x1 = x >= w - 1.0f ? w - 1.0f : x + 1.0f;
    const auto col0 = static_cast<std::uint32_t>(x);
    return {kStride * (col0 < kWidth ? col0 : kWidth - 1), kStride * static_cast<std::uint32_t>(x1),
            x - Floor(x)};
  }

  // The shortened steps, for x in 0 .. 1023 and y in 0 .. 31.
  // (trunc(min(x + 1, last)) is min(trunc(x + 1), last), and the padded row's
  // extra texel does the limiting.)
  static Columns ColumnsAtX(float x) {
    const auto col0 = static_cast<std::uint32_t>(x);
    const auto col1 = static_cast<std::uint32_t>(x + 1.0f);
    return {kStride * col0, kStride * col1, x - static_cast<float>(col0)};
  }

  static Rows RowsAtY(float y) {
    const auto row0 = static_cast<std::uint32_t>(y);
    const auto row1 = std::min(static_cast<std::uint32_t>(y + 1.0f), kHeight - 1);
    return {kRowFloats * row0, kRowFloats * row1, y - static_cast<float>(row0)};
  }

  TINTORA_RENDER_INLINE Lanes Sample(const Rows& rows, const Columns& columns) const {
    const Lanes left = Lanes::All(1.0f - columns.fx), right = Lanes::All(columns.fx);
    const Lanes top = Lanes::All(1.0f - rows.fy), bottom = Lanes::All(rows.fy);
    const float* row0 = data_ + rows.row0;
    const float* row1 = data_ + rows.row1;
    return left * Texel(row0 + columns.col0) * top + right * Texel(row0 + columns.col1) * top +
           left * Texel(row1 + columns.col0) * bottom + right * Texel(row1 + columns.col1) * bottom;
  }

  static Lanes Texel(const float* p) { return Lanes::LoadAligned(p); }

  const float* data_;
};

// Where the lookup of a byte colour reads the table: it depends on the
// colour alone, so it is worked out once per process for every byte value.
class ByteLookupPlan {
 public:
  static const ByteLookupPlan& Get() {
    static const auto* const plan = new ByteLookupPlan();  // 190 KB, kept for the process
    return *plan;
  }

  TINTORA_RENDER_INLINE Lanes operator()(const StripLookup& strip, std::uint8_t r, std::uint8_t g,
                                         std::uint8_t b) const {
    const StripLookup::Slice& slice = blue_[b];
    const StripLookup::Columns* columns = columns_[slice.z][r];
    return strip.Interpolate(green_[g], slice.f, columns[0], columns[1]);
  }

 private:
  ByteLookupPlan() {
    for (int c = 0; c < 256; ++c) {
      const float unit = static_cast<float>(c) / 255.0f;
      blue_[c] = StripLookup::SliceAt(unit);
      green_[c] = StripLookup::RowsAt(unit);
    }
    for (std::uint32_t z = 0; z < kSlices; ++z) {
      for (int r = 0; r < 256; ++r) {
        StripLookup::ColumnsAt(z, static_cast<float>(r) / 255.0f, columns_[z][r][0], columns_[z][r][1]);
      }
    }
  }

  // Blue in 0 .. 1 never starts above slice 30.
  static constexpr std::uint32_t kSlices = StripLookup::kHeight - 1;
  StripLookup::Slice blue_[256];
  StripLookup::Rows green_[256];
  StripLookup::Columns columns_[kSlices][256][2];
};

// The same for 16-bit colours, whose lookup inputs are min(c, 32768) x 2^-15:
// per channel value, the blue slices, the rows and red's part of the columns
// (1.5 MB, kept for the process). The tables cover every 16-bit value, those
// above white repeating white's entry, so that no channel needs limiting.
class WordLookupPlan {
 public:
  static constexpr std::uint32_t kWhite = 32768;

  static const WordLookupPlan& Get() {
    static const auto* const plan = new WordLookupPlan();
    return *plan;
  }

  // r, g, b: 16-bit channel values.
  TINTORA_RENDER_INLINE Lanes operator()(const StripLookup& strip, std::uint16_t r, std::uint16_t g,
                                         std::uint16_t b) const {
    const Slice& slice = blue_[b];
    return strip.LookupAtX(slice.f, slice.x + red_[r], green_[g]);
  }

 private:
  static constexpr std::size_t kValues = 65536;

  struct Slice {
    float f;  // weight of the upper slice
    float x;  // 32 z: the lower slice's first column
  };

  WordLookupPlan() : blue_(kValues), green_(kValues), red_(kValues) {
    for (std::uint32_t c = 0; c < kValues; ++c) {
      const float unit = static_cast<float>(std::min(c, kWhite)) * (1.0f / kWhite);
      const StripLookup::Slice slice = StripLookup::SliceAt(unit);
      blue_[c] = {slice.f, 32.0f * static_cast<float>(slice.z)};
      green_[c] = StripLookup::RowsAt(unit);
      red_[c] = StripLookup::ScaledRed(unit);
    }
  }

  std::vector<Slice> blue_;
  std::vector<StripLookup::Rows> green_;
  std::vector<float> red_;
};

}  // namespace render
