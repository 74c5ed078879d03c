// How each frame depth converts between its channels and the table's floats,
// blends two passes and writes its output pixel.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "AE_EffectTypes.h"
#include "StripLookup.h"
#include "UnitClamp.h"

namespace render {

// Nearest integer, ties to even, for 0 <= v <= 2^23: adding 2^23 leaves no
// fraction bits, so the float addition itself does the rounding (IEEE
// arithmetic does not let the compiler fold the two steps away).
inline float RoundToEven(float v) {
  constexpr float kNoFraction = 8388608.0f;
  return (v + kNoFraction) - kNoFraction;
}

#ifdef TINTORA_RENDER_SSE2
// Clamp01 on each lane, NaN included (maxps answers its second operand).
inline __m128 Clamp01(__m128 v) {
  return _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), Splat<1.0f>());
}

// Four lanes of 0 .. 65535 as four 16-bit values in the low 64 bits.
inline __m128i PackWords(__m128i v) {
  const __m128i biased = _mm_sub_epi32(v, _mm_set1_epi32(32768));  // fits signed 16 bits
  return _mm_xor_si128(_mm_packs_epi32(biased, biased), _mm_set1_epi16(-32768));
}
#endif

// 8-bit frames: lookups take c / 255; looked-up values come back as
// trunc(min(1, v) x 255), negatives as 0; alpha passes through.
struct Bytes {
  using Pixel = PF_Pixel8;
  using Value = std::uint8_t;

  static void Input(const Pixel& p, Value (&c)[3]) { c[0] = p.red, c[1] = p.green, c[2] = p.blue; }

  static float ToLookup(Value c) { return kUnit[c]; }

  static void FromLookup(Lanes looked, Value (&c)[3]) {
#ifdef TINTORA_RENDER_SSE2
    const std::uint32_t rgb = Packed(looked);
    c[0] = static_cast<Value>(rgb), c[1] = static_cast<Value>(rgb >> 8),
    c[2] = static_cast<Value>(rgb >> 16);
#else
    float v[4];
    looked.Store(v);
    for (int i = 0; i < 3; ++i) c[i] = static_cast<Value>(Clamp01(v[i]) * 255.0f);
#endif
  }

  static Value Blend(Value looked, float w, Value current) {
    return static_cast<Value>(static_cast<float>(looked) * w + (1.0f - w) * static_cast<float>(current));
  }

  static void Output(const Pixel& in, const Value (&c)[3], Pixel* out) {
    *out = {in.alpha, c[0], c[1], c[2]};
  }

#ifdef TINTORA_RENDER_SSE2
  // One full pass: the looked-up colour straight into the output pixel.
  static void OnePass(Lanes looked, const Pixel& in, Pixel* out) {
    const std::uint32_t pixel = Packed(looked) << 8 | in.alpha;  // alpha, red, green, blue
    std::memcpy(out, &pixel, sizeof pixel);
  }
#endif

 private:
  // c / 255 for every byte, worked out once (the same floats as the division).
  static constexpr std::array<float, 256> kUnit = [] {
    std::array<float, 256> unit{};
    for (int c = 0; c < 256; ++c) unit[c] = static_cast<float>(c) / 255.0f;
    return unit;
  }();

#ifdef TINTORA_RENDER_SSE2
  // Red, green, blue bytes in bits 0-7, 8-15 and 16-23.
  static std::uint32_t Packed(Lanes looked) {
    const __m128i bytes = _mm_cvttps_epi32(_mm_mul_ps(Clamp01(looked.v), Splat<255.0f>()));
    const __m128i words = _mm_packs_epi32(bytes, bytes);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words))) & 0xFFFFFFu;
  }
#endif
};

// 16-bit frames (white 32768): lookups take min(c, 32768) x 2^-15; looked-up
// values come back as trunc(min(1, v) x 32768); every output channel, alpha
// included, lands on one of the 256 levels of 8-bit colour or on white.
struct Words {
  using Pixel = PF_Pixel16;
  using Value = std::uint32_t;  // source channels may exceed white
  static constexpr Value kWhite = 32768;

  static void Input(const Pixel& p, Value (&c)[3]) { c[0] = p.red, c[1] = p.green, c[2] = p.blue; }

  static float ToLookup(Value c) { return static_cast<float>(std::min(c, kWhite)) * (1.0f / 32768.0f); }

  static void FromLookup(Lanes looked, Value (&c)[3]) {
#ifdef TINTORA_RENDER_SSE2
    const __m128i words = _mm_cvttps_epi32(_mm_mul_ps(Clamp01(looked.v), Splat<32768.0f>()));
    std::uint64_t packed;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&packed), PackWords(words));
    c[0] = packed & 0xFFFF, c[1] = packed >> 16 & 0xFFFF, c[2] = packed >> 32 & 0xFFFF;
#else
    float v[4];
    looked.Store(v);
    for (int i = 0; i < 3; ++i) c[i] = static_cast<Value>(Clamp01(v[i]) * 32768.0f);
#endif
  }

  static Value Blend(Value looked, float w, Value current) {
    const auto blended = static_cast<Value>(static_cast<float>(looked) * w +
                                            static_cast<float>(current) * (1.0f - w));
    return std::min(blended, kWhite);
  }

  static void Output(const Pixel& in, const Value (&c)[3], Pixel* out) {
#ifdef TINTORA_RENDER_SSE2
    StoreLevels(_mm_setr_epi16(Limited(in.alpha), Limited(c[0]), Limited(c[1]), Limited(c[2]), 0, 0,
                               0, 0),
                out);
#else
    *out = {Level(in.alpha), Level(c[0]), Level(c[1]), Level(c[2])};
#endif
  }

#ifdef TINTORA_RENDER_SSE2
  static void OnePass(Lanes looked, const Pixel& in, Pixel* out) {
    const __m128i rgb = _mm_cvttps_epi32(_mm_mul_ps(Clamp01(looked.v), Splat<32768.0f>()));
    // red, green, blue words moved up one place, alpha into the first
    const __m128i argb = _mm_insert_epi16(_mm_slli_si128(PackWords(rgb), 2), Limited(in.alpha), 0);
    StoreLevels(argb, out);
  }
#endif

 private:
  // At most white, as the bits of a 16-bit lane (white is 0x8000).
  static short Limited(Value c) { return static_cast<short>(std::min(c, kWhite)); }

#ifdef TINTORA_RENDER_SSE2
  // The output step on the four 16-bit lanes alpha, red, green, blue, each at
  // most white. q = (255 c + 16384) >> 15 is (510 c + 32768) >> 16: the high
  // half of 510 c, plus one where its low half reaches 32768. The level
  // q x 128 + q / 2 is (257 q) >> 1; white (q = 255 too) is one above it.
  static void StoreLevels(__m128i words, Pixel* out) {
    const __m128i times510 = _mm_set1_epi16(510);
    const __m128i q = _mm_add_epi16(_mm_mulhi_epu16(words, times510),
                                    _mm_srli_epi16(_mm_mullo_epi16(words, times510), 15));
    const __m128i level = _mm_srli_epi16(_mm_mullo_epi16(q, _mm_set1_epi16(257)), 1);
    const __m128i white = _mm_srli_epi16(words, 15);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_add_epi16(level, white));
  }
#endif

  static A_u_short Level(Value c) {
    if (c >= kWhite) return kWhite;
    const Value q = std::min<Value>(255, (c * 255 + 16384) / 32768);
    return static_cast<A_u_short>(q * 128 + q / 2);
  }
};

// Float frames: lookups take each channel clamped to 0 .. 1; looked-up values
// are used as they are; every output channel, alpha included, is clamped and
// lands on one of the 256 levels k / 255.
struct Floats {
  using Pixel = PF_PixelFloat;
  using Value = float;

  static void Input(const Pixel& p, Value (&c)[3]) { c[0] = p.red, c[1] = p.green, c[2] = p.blue; }

  static float ToLookup(Value c) { return Clamp01(c); }

  // Whether the three channels are their own lookup inputs: +0 .. 1 are the
  // floats whose bits, read as an unsigned number, are at most those of 1
  // (-0, negatives and NaN all read higher). One test for the usual colours
  // instead of two per channel.
  static bool AllInUnitRange(const Value (&c)[3]) {
    std::uint32_t bits[3];
    std::memcpy(bits, c, sizeof bits);
    return std::max({bits[0], bits[1], bits[2]}) <= 0x3F800000u;
  }

  static void FromLookup(Lanes looked, Value (&c)[3]) {
    float v[4];
    looked.Store(v);
    c[0] = v[0], c[1] = v[1], c[2] = v[2];
  }

  static Value Blend(Value looked, float w, Value current) {
    return Clamp01(w * looked + (1.0f - w) * current);
  }

  static void Output(const Pixel& in, const Value (&c)[3], Pixel* out) {
#ifdef TINTORA_RENDER_SSE2
    Store(_mm_setr_ps(in.alpha, c[0], c[1], c[2]), out);
#else
    *out = {Level(in.alpha), Level(c[0]), Level(c[1]), Level(c[2])};
#endif
  }

#ifdef TINTORA_RENDER_SSE2
  static void OnePass(Lanes looked, const Pixel& in, Pixel* out) {
    // red, red, green, blue, then alpha into the first lane
    const __m128 spread = _mm_shuffle_ps(looked.v, looked.v, _MM_SHUFFLE(2, 1, 0, 0));
    Store(_mm_move_ss(spread, _mm_set_ss(in.alpha)), out);
  }
#endif

 private:
  static float Level(float c) { return RoundToEven(Clamp01(c) * 255.0f) * (1.0f / 255.0f); }

#ifdef TINTORA_RENDER_SSE2
  static void Store(__m128 alphaRedGreenBlue, Pixel* out) {
    const __m128 noFraction = Splat<8388608.0f>();
    const __m128 levels = _mm_sub_ps(
        _mm_add_ps(_mm_mul_ps(Clamp01(alphaRedGreenBlue), Splat<255.0f>()), noFraction),
        noFraction);
    _mm_storeu_ps(&out->alpha, _mm_mul_ps(levels, Splat<1.0f / 255.0f>()));
  }
#endif
};

}  // namespace render
