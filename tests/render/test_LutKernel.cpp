/*
 * Tests the colour-table kernels: a LutSampler built from a LutStrip and a strength, the per-depth
 * kernels that pass one pixel through it, and ApplyLut, which runs them over a world on many
 * threads and with each vector kernel set. A strength of up to 1 is one pass blended with the
 * source; above 1 it is one full pass and then another pass on that output, with passes repeating
 * in steps of at most 1. Literal writes out those passes and each depth's quantisation plainly, on
 * top of the sampler's own lookup. Every kernel set the processor can run must then match it bit
 * for bit over every byte, every word, float specials and every row-end width. Other tests pin
 * down the lookup's grid offsets, edge clamping, thread independence, padding and error reporting.
 */
#include "render/LutKernel.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "AE_EffectSuites.h"
#include "WorldFixture.h"
#include "render/PixelIteration.h"

namespace {

using render::LutColour;
using render::LutSampler;
using render::LutStrip;
using render_test::TestWorld;

// A table filled grid point by grid point: fill(ri, gi, bi) -> colour.
template <class Fill>
std::unique_ptr<LutStrip> MakeTable(Fill fill) {
  // The loop order does not matter: LutStripTriple places each grid point, and every point is
  // written once.
  auto strip = std::make_unique<LutStrip>();
  for (int gi = 0; gi < 32; ++gi) {
    for (int bi = 0; bi < 32; ++bi) {
      for (int ri = 0; ri < 32; ++ri) {
        const LutColour c = fill(ri, gi, bi);
        float* triple = strip->values + render::LutStripTriple(ri, gi, bi);
        triple[0] = c.r;
        triple[1] = c.g;
        triple[2] = c.b;
      }
    }
  }
  return strip;
}

std::unique_ptr<LutStrip> IdentityTable() {
  return MakeTable([](int r, int g, int b) {
    // Grid point i holds i / 31, so point 31 holds exactly 1.
    return LutColour{static_cast<float>(r) / 31.0f, static_cast<float>(g) / 31.0f,
                     static_cast<float>(b) / 31.0f};
  });
}

// A smooth, channel-mixing look with values a little outside 0 .. 1.
std::unique_ptr<LutStrip> GradedTable() {
  // At red and blue index 31, red is 1.05 + 0.1 - 0.02 = 1.13, and at the origin it is -0.02, so
  // outputs need clamping at both ends.
  return MakeTable([](int ri, int gi, int bi) {
    const float r = ri / 31.0f, g = gi / 31.0f, b = bi / 31.0f;
    return LutColour{std::pow(r, 0.8f) * 1.05f + 0.1f * b - 0.02f, 0.9f * g + 0.07f * r + 0.03f,
                     std::pow(b, 1.3f) * 0.95f + 0.08f * g};
  });
}

template <class Pixel>
Pixel RunKernel(render::PixelFn<Pixel, Pixel> kernel, const LutStrip& table, double strength,
                Pixel in) {
  // The kernel reads the sampler through its first argument; x and y are 0 because the kernels
  // tested here use only the pixel.
  LutSampler sampler = LutSampler::ForStrip(table, strength);
  // Zero-initialised, so any channel the kernel fails to write shows as 0.
  Pixel out{};
  kernel(&sampler, 0, 0, &in, &out);
  return out;
}

void ExpectPixel(const PF_Pixel8& p, int a, int r, int g, int b) {
  EXPECT_EQ(p.alpha, a);
  EXPECT_EQ(p.red, r);
  EXPECT_EQ(p.green, g);
  EXPECT_EQ(p.blue, b);
}

// Red, green and alpha pass through unchanged, but blue drops a step. Blue 255 looks up (30 +
// 63/64) / 31, about 0.9995, and 0.9995 * 255 = 254.87 truncates to 254. Blue 0 reads slice 0
// alone and stays 0.
TEST(LutKernel8, IdentityTableLosesOneStepOfBlueOnly) {
  const auto table = IdentityTable();
  struct Case {
    PF_Pixel8 in;
    int r, g, b;
  } cases[] = {
      {{77, 255, 255, 255}, 255, 255, 254},
      {{200, 128, 64, 200}, 128, 64, 199},
      {{0, 0, 0, 0}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    ExpectPixel(RunKernel(&render::LutKernel8, *table, 1.0, c.in), c.in.alpha, c.r, c.g, c.b);
  }
}

TEST(LutKernel, IntensityZeroOnlyQuantisesToEightBitLevels) {
  const auto table = GradedTable();
  // A negative strength is treated as zero: no pass runs at all.
  for (double strength : {0.0, -0.5}) {
    const PF_Pixel8 byte{13, 128, 64, 200};
    ExpectPixel(RunKernel(&render::LutKernel8, *table, strength, byte), 13, 128, 64, 200);

    // q = floor((c * 255 + 16384) / 32768), then q * 128 + q / 2; white and
    // above become white.
    const PF_Pixel16 word = RunKernel(&render::LutKernel16, *table, strength,
                                      PF_Pixel16{1000, 32767, 40000, 0});
    // Alpha is quantised too: (1000 * 255 + 16384) / 32768 = 8, and 8 * 128 + 4 = 1028.
    EXPECT_EQ(word.alpha, 1028);
    EXPECT_EQ(word.red, 32767);
    EXPECT_EQ(word.green, 32768);
    EXPECT_EQ(word.blue, 0);

    // Clamped to 0 .. 1, then the nearest k / 255 (ties to even: 127.5 -> 128).
    const PF_PixelFloat real = RunKernel(&render::LutKernelFloat, *table, strength,
                                         PF_PixelFloat{0.5f, 3.0f, -0.25f, 0.2f});
    EXPECT_EQ(real.alpha, 128.0f * (1.0f / 255.0f));
    EXPECT_EQ(real.red, 1.0f);
    EXPECT_EQ(real.green, 0.0f);
    EXPECT_EQ(real.blue, 51.0f * (1.0f / 255.0f));
  }
}

// The table's 8-bit answer for a byte colour, as the kernel converts it.
PF_Pixel8 LookedUpBytes(const LutSampler& sampler, const PF_Pixel8& in) {
  // The same conversion as the 8-bit kernel: byte / 255 in, then a clamp to 0 .. 1, then * 255
  // truncated out.
  const LutColour c = sampler.lookup(in.red / 255.0f, in.green / 255.0f, in.blue / 255.0f);
  const auto byte = [](float v) {
    return static_cast<A_u_char>(std::min(1.0f, std::max(0.0f, v)) * 255.0f);
  };
  return {in.alpha, byte(c.r), byte(c.g), byte(c.b)};
}

TEST(LutKernel8, StrengthAboveOneIsTheFullTableThenTheTableAgainOnItsOutput) {
  const auto table = GradedTable();
  // Strength 1.5 is one full pass plus a second pass of weight 0.5 on the first pass's 8-bit
  // result.
  const LutSampler sampler = LutSampler::ForStrip(*table, 1.0);
  for (PF_Pixel8 in : {PF_Pixel8{9, 200, 30, 90}, PF_Pixel8{255, 17, 240, 128}}) {
    const PF_Pixel8 once = LookedUpBytes(sampler, in);
    const PF_Pixel8 twice = LookedUpBytes(sampler, once);
    const auto half = [](A_u_char looked, A_u_char current) {
      // The half pass blends the second lookup with the first pass's byte, not with the input, and
      // truncates the result.
      return static_cast<int>(looked * 0.5f + 0.5f * current);
    };
    const PF_Pixel8 out = RunKernel(&render::LutKernel8, *table, 1.5, in);
    ExpectPixel(out, in.alpha, half(twice.red, once.red), half(twice.green, once.green),
                half(twice.blue, once.blue));
    ExpectPixel(RunKernel(&render::LutKernel8, *table, 1.0, in), in.alpha, once.red, once.green,
                once.blue);
  }
}

// The lookup input is capped at white, but the blend uses the source value as it was.
TEST(LutKernel16, LooksUpAtMostWhiteButBlendsTheUnlimitedSource) {
  // Every grid point holds half of its colour: white looks up as 16384.
  const auto halving = MakeTable([](int r, int g, int b) {
    return LutColour{r / 62.0f, g / 62.0f, b / 62.0f};
  });
  // Red 40000 looks up as white, giving 16384; blended at 0.5 with 40000 it gives 28192, which
  // quantises to 28141. Green 32768 gives 24576, so red and green differ only because the blend
  // kept 40000.
  const PF_Pixel16 out = RunKernel(&render::LutKernel16, *halving, 0.5,
                                   PF_Pixel16{32768, 40000, 32768, 65535});
  const auto quantise = [](int c) {
    if (c >= 32768) return 32768;
    const int q = std::min(255, (c * 255 + 16384) / 32768);
    return q * 128 + q / 2;
  };
  EXPECT_EQ(out.alpha, 32768);
  EXPECT_EQ(out.red, quantise(static_cast<int>(16384 * 0.5f + 40000 * 0.5f)));
  EXPECT_EQ(out.green, quantise(static_cast<int>(16384 * 0.5f + 32768 * 0.5f)));
  // Blue 16384 * 0.5 + 65535 * 0.5 is above white, so it is capped at 32768 before quantising.
  EXPECT_EQ(out.blue, quantise(std::min(32768, static_cast<int>(16384 * 0.5f + 65535 * 0.5f))));
  EXPECT_NE(out.red, out.green);
}

TEST(LutSampler, LooksUpRedAndGreenOnTheGridAndBlueHalfAStepLower) {
  // Each grid point holds its own indices, so interpolation is exact.
  const auto indices = MakeTable([](int r, int g, int b) {
    return LutColour{static_cast<float>(r), static_cast<float>(g), static_cast<float>(b)};
  });
  // With strength 1.0 lookup is the bare interpolation, with no blend.
  const LutSampler sampler = LutSampler::ForStrip(*indices, 1.0);
  for (float r : {0.0f, 0.3f, 1.0f}) {
    for (float g : {0.0f, 0.55f, 1.0f}) {
      for (int i = 1; i < 32; ++i) {
        // Blue on grid value i / 31: slices i - 1 and i, 63/64 on slice i.
        const LutColour c = sampler.lookup(r, g, i / 31.0f);
        // Red and green land on the grid: 0.3 gives 31 * 0.3 = 9.3 in index units.
        EXPECT_NEAR(c.r, 31.0f * r, 1e-4);
        EXPECT_NEAR(c.g, 31.0f * g, 1e-4);
        EXPECT_NEAR(c.b, (i - 1) + 63.0f / 64.0f, 1e-4) << i;
      }
      EXPECT_EQ(sampler.lookup(r, g, 0.0f).b, 0.0f);  // slice 0 alone
    }
  }
}

TEST(LutSampler, SamplesTheEdgesOfTheTextureWithoutReadingPastThem) {
  const auto indices = MakeTable([](int r, int g, int b) {
    return LutColour{static_cast<float>(r), static_cast<float>(g), static_cast<float>(b)};
  });
  const LutSampler sampler = LutSampler::ForStrip(*indices, 1.0);
  // sample2D takes texture coordinates directly; 1.0, 1.0 must land on the last texel, not past
  // it.
  const LutColour corner = sampler.sample2D(1.0f, 1.0f);  // texel (1023, 31)
  EXPECT_EQ(corner.r, 31.0f);
  EXPECT_EQ(corner.g, 31.0f);
  EXPECT_EQ(corner.b, 31.0f);
  // Coordinates below 0, and NaN, are expected to read the first texel.
  const LutColour origin = sampler.sample2D(-3.0f, std::nanf(""));
  EXPECT_EQ(origin.r, 0.0f);
  EXPECT_EQ(origin.g, 0.0f);
  EXPECT_EQ(origin.b, 0.0f);
}

TEST(LutKernelFloat, ClampsTheLookupInputButNotTheTable) {
  const auto identity = IdentityTable();
  const PF_PixelFloat bright =
      RunKernel(&render::LutKernelFloat, *identity, 1.0, PF_PixelFloat{1.0f, 3.0f, 0.0f, 0.0f});
  const PF_PixelFloat white =
      RunKernel(&render::LutKernelFloat, *identity, 1.0, PF_PixelFloat{1.0f, 1.0f, 0.0f, 0.0f});
  EXPECT_EQ(bright.red, white.red);
  EXPECT_LE(bright.red, 1.0f);

  // Tables outside 0 .. 1 (and broken ones) are applied as stored; each
  // depth's output step clamps.
  struct Case {
    float value;
    int byte, word;
    float real;
  } cases[] = {{2.0f, 255, 32768, 1.0f}, {-1.0f, 0, 0, 0.0f}, {std::nanf(""), 0, 0, 0.0f}};
  for (const Case& c : cases) {
    const auto flat = MakeTable([&](int, int, int) { return LutColour{c.value, c.value, c.value}; });
    EXPECT_EQ(RunKernel(&render::LutKernel8, *flat, 1.0, PF_Pixel8{1, 40, 50, 60}).green, c.byte);
    EXPECT_EQ(RunKernel(&render::LutKernel16, *flat, 1.0, PF_Pixel16{1, 40, 50, 60}).green,
              c.word);
    EXPECT_EQ(RunKernel(&render::LutKernelFloat, *flat, 1.0, PF_PixelFloat{1, 0.4f, 0.5f, 0.6f})
                  .green,
              c.real);
  }
}

// Above 100 each percent counts half: 150 gives 1 + 50 / 200 = 1.25.
TEST(StrengthFromIntensity, CountsPercentsAboveOneHundredHalf) {
  EXPECT_EQ(render::StrengthFromIntensity(0.0f), 0.0f);
  EXPECT_EQ(render::StrengthFromIntensity(50.0f), 0.5f);
  EXPECT_EQ(render::StrengthFromIntensity(100.0f), 1.0f);
  EXPECT_EQ(render::StrengthFromIntensity(150.0f), 1.25f);
  EXPECT_EQ(render::StrengthFromIntensity(200.0f), 1.5f);
}

// ---- Whole frames through ApplyLut.

template <class Pixel>
void FillRandom(TestWorld<Pixel>& frame, unsigned seed) {
  // A fixed seed gives the same frame on every run.
  std::mt19937 random(seed);
  for (auto& pixel : frame.pixels) {
    if constexpr (std::is_same_v<Pixel, PF_Pixel8>) {
      // The cast keeps the low byte of each 32-bit draw.
      pixel = {static_cast<A_u_char>(random()), static_cast<A_u_char>(random()),
               static_cast<A_u_char>(random()), static_cast<A_u_char>(random())};
    } else if constexpr (std::is_same_v<Pixel, PF_Pixel16>) {
      // Mostly 0 .. white, some above white.
      const auto word = [&] { return static_cast<A_u_short>(random() % 36000); };
      pixel = {word(), word(), word(), word()};
    } else {
      // Floats fall in -0.1 .. 1.099, slightly outside 0 .. 1 at both ends.
      const auto real = [&] { return static_cast<float>(random() % 1200) / 1000.0f - 0.1f; };
      pixel = {real(), real(), real(), real()};
    }
  }
}

template <class Pixel>
void ExpectSameOnOneAndAllThreads(PF_PixelFormat format, render::PixelFn<Pixel, Pixel> kernel) {
  const auto table = GradedTable();
  for (double strength : {0.35, 1.0, 1.5}) {
    const LutSampler sampler = LutSampler::ForStrip(*table, strength);
    // Odd sizes, so no row or frame divides evenly into vectors or thread shares.
    TestWorld<Pixel> input(201, 157), single(201, 157), all(201, 157);
    FillRandom(input, 7);
    {
      // The thread limit lasts only until this block ends, so the second ApplyLut runs on all
      // threads.
      render::ScopedPixelThreads one(1);
      // ApplyLut returns false on success; the refusal tests expect true.
      ASSERT_FALSE(render::ApplyLut(sampler, input.world, single.world, format));
    }
    ASSERT_FALSE(render::ApplyLut(sampler, input.world, all.world, format));
    EXPECT_TRUE(single.SamePictureAs(all)) << strength;
    // And each pixel is what the kernel makes of it on its own.
    for (int y : {0, 78, 156}) {
      for (int x : {0, 1, 111, 200}) {
        Pixel expected{};
        // The kernel takes a non-const sampler pointer, while the sampler here is const.
        kernel(const_cast<LutSampler*>(&sampler), x, y, &input.at(x, y), &expected);
        EXPECT_EQ(std::memcmp(&expected, &all.at(x, y), sizeof(Pixel)), 0) << x << "," << y;
      }
    }
  }
}

TEST(ApplyLut, GivesTheSameFrameOnOneThreadAndOnAll) {
  ExpectSameOnOneAndAllThreads<PF_Pixel8>(PF_PixelFormat_ARGB32, &render::LutKernel8);
  ExpectSameOnOneAndAllThreads<PF_Pixel16>(PF_PixelFormat_ARGB64, &render::LutKernel16);
  ExpectSameOnOneAndAllThreads<PF_PixelFloat>(PF_PixelFormat_ARGB128, &render::LutKernelFloat);
}

// The arithmetic of the passes written out literally, over the sampler's own
// lookup: what the tuned kernels must reproduce value for value.
struct Literal {
  // A reference, so a Literal must not outlive the sampler it wraps.
  const LutSampler& sampler;

  // NaN fails v > 0 and so clamps to 0, as does -0.0.
  static float Clamp(float v) { return v > 0.0f ? std::min(1.0f, v) : 0.0f; }

  template <class Value, class ToUnit, class FromUnit, class Blend>
  void Passes(Value (&c)[3], ToUnit toUnit, FromUnit fromUnit, Blend blend) const {
    // The strength is split into passes of weight min(1, t). For example, 1.5 gives a full pass
    // then a 0.5 pass, 2.0 gives two full passes, and 0 or below gives none.
    for (float t = static_cast<float>(sampler.strength); t > 0.0f;) {
      const float w = std::min(1.0f, t);
      // Every pass after the first looks up the previous pass's output, already converted back to
      // the depth.
      const LutColour l = sampler.lookup(toUnit(c[0]), toUnit(c[1]), toUnit(c[2]));
      Value next[3] = {fromUnit(l.r), fromUnit(l.g), fromUnit(l.b)};
      // A full pass skips the blend: at w == 1 the blend would still convert and, for floats,
      // clamp the table's value.
      if (w != 1.0f) {
        for (int i = 0; i < 3; ++i) next[i] = blend(next[i], w, c[i]);
      }
      // All three channels are computed before any is replaced, so each blend uses this pass's
      // starting value.
      std::copy(next, next + 3, c);
      t -= w;
    }
  }

  PF_Pixel8 operator()(const PF_Pixel8& in) const {
    // Alpha never enters the passes; in 8 bits it is returned untouched.
    A_u_char c[3] = {in.red, in.green, in.blue};
    Passes(
        c, [](A_u_char v) { return v / 255.0f; },
        [](float v) { return static_cast<A_u_char>(Clamp(v) * 255.0f); },
        [](A_u_char l, float w, A_u_char cur) {
          return static_cast<A_u_char>(l * w + (1.0f - w) * cur);
        });
    return {in.alpha, c[0], c[1], c[2]};
  }

  // Snaps a 16-bit value to one of 256 levels: q = 255 gives 32767, and 16384 gives q = 128, hence
  // 16448. Values at or above white become exactly white.
  static A_u_short Level16(std::uint32_t c) {
    if (c >= 32768) return 32768;
    const std::uint32_t q = std::min<std::uint32_t>(255, (c * 255 + 16384) / 32768);
    return static_cast<A_u_short>(q * 128 + q / 2);
  }

  PF_Pixel16 operator()(const PF_Pixel16& in) const {
    std::uint32_t c[3] = {in.red, in.green, in.blue};
    // The lookup input is capped at white and scaled by 2^-15. The blend mixes in the uncapped
    // value and caps the result afterwards.
    Passes(
        c, [](std::uint32_t v) { return std::min(v, 32768u) * std::ldexp(1.0f, -15); },
        [](float v) { return static_cast<std::uint32_t>(Clamp(v) * 32768.0f); },
        [](std::uint32_t l, float w, std::uint32_t cur) {
          return std::min(32768u, static_cast<std::uint32_t>(l * w + cur * (1.0f - w)));
        });
    // Unlike 8 bits, alpha is quantised here as well.
    return {Level16(in.alpha), Level16(c[0]), Level16(c[1]), Level16(c[2])};
  }

  // nearbyint follows the current rounding mode, round-to-nearest-even by default, so 127.5 gives
  // 128.
  static float LevelFloat(float c) { return std::nearbyint(Clamp(c) * 255.0f) * (1.0f / 255.0f); }

  PF_PixelFloat operator()(const PF_PixelFloat& in) const {
    float c[3] = {in.red, in.green, in.blue};
    // A full float pass keeps the table's value, even outside 0 .. 1; only a blended pass and the
    // final LevelFloat clamp.
    Passes(
        c, [](float v) { return Clamp(v); }, [](float v) { return v; },
        [](float l, float w, float cur) { return Clamp(w * l + (1.0f - w) * cur); });
    return {LevelFloat(in.alpha), LevelFloat(c[0]), LevelFloat(c[1]), LevelFloat(c[2])};
  }
};

// Channel values with the edges of each depth's arithmetic among ordinary ones.
A_u_short PickWord(std::mt19937& random) {
  static constexpr A_u_short kEdges[] = {0, 1, 127, 128, 32767, 32768, 32769, 40000, 65535};
  // One value in four comes from the edges; the others are spread over 0 .. white.
  return random() % 4 == 0 ? kEdges[random() % std::size(kEdges)]
                           : static_cast<A_u_short>(random() % 32769);
}

float PickFloat(std::mt19937& random) {
  // NaN, infinities, negatives, values above 1, grid points, 1 and its neighbours.
  static const float kOddities[] = {0.0f, -0.0f, 1.0f, 1.0000001f, 0.99999994f, -1e-30f, 1e-40f,
                                    2.5f, -0.75f, 7.0f / 31.0f, 30.0f / 31.0f,
                                    std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(), std::nanf("")};
  // One value in five is an oddity; the others run over 0 .. 1 in steps of 1 / 99999.
  return random() % 5 == 0 ? kOddities[random() % std::size(kOddities)]
                           : static_cast<float>(random() % 100000) / 99999.0f;
}

template <class Pixel>
Pixel PickPixel(std::mt19937& random) {
  if constexpr (std::is_same_v<Pixel, PF_Pixel8>) {
    const auto byte = [&] { return static_cast<A_u_char>(random()); };
    return {byte(), byte(), byte(), byte()};
  } else if constexpr (std::is_same_v<Pixel, PF_Pixel16>) {
    return {PickWord(random), PickWord(random), PickWord(random), PickWord(random)};
  } else {
    return {PickFloat(random), PickFloat(random), PickFloat(random), PickFloat(random)};
  }
}

// The strengths of Intensities 0, 37, 100, 163 and 200: no pass, one blended
// pass, one full pass, a full pass and a blended one.
std::vector<double> IntensityStrengths() {
  // Intensities 0, 37, 100, 163 and 200 give strengths 0, 0.37, 1, 1.315 and 1.5.
  std::vector<double> strengths;
  for (float intensity : {0.0f, 37.0f, 100.0f, 163.0f, 200.0f}) {
    strengths.push_back(render::StrengthFromIntensity(intensity));
  }
  return strengths;
}

// The most passes the kernels make (larger strengths are taken as this).
constexpr double kMostPasses = 64.0;

template <class Pixel>
void ExpectLiteralArithmetic(TestWorld<Pixel>& input, PF_PixelFormat format,
                             const std::vector<double>& strengths, const LutStrip& table) {
  for (double strength : strengths) {
    const LutSampler sampler = LutSampler::ForStrip(table, strength);
    // The output is padded by 5 pixels and inputs usually by 3, so ApplyLut must step each world
    // by its own rowbytes.
    TestWorld<Pixel> output(input.world.width, input.world.height, 5);
    ASSERT_FALSE(render::ApplyLut(sampler, input.world, output.world, format));
    const Literal literal{sampler};
    int wrong = 0;
    for (int y = 0; y < input.world.height; ++y) {
      for (int x = 0; x < input.world.width; ++x) {
        const Pixel expected = literal(input.at(x, y));
        // Every mismatch is counted, but only the first five are reported, so one broken run does
        // not flood the log.
        if (std::memcmp(&expected, &output.at(x, y), sizeof(Pixel)) != 0 && ++wrong <= 5) {
          ADD_FAILURE() << "width " << input.world.width << ", strength " << strength << ", pixel "
                        << x << "," << y;
        }
      }
    }
    EXPECT_EQ(wrong, 0) << "width " << input.world.width << ", strength " << strength;
  }
}

template <class Pixel>
void ExpectLiteralArithmetic(TestWorld<Pixel>& input, PF_PixelFormat format,
                             const std::vector<double>& strengths) {
  // A fresh graded table for each call; the overload above lets one test reuse and change one
  // table.
  ExpectLiteralArithmetic(input, format, strengths, *GradedTable());
}

// Every kernel set the library has (the vector ones and the one-pixel one)
// against the literal arithmetic; a set this processor lacks is skipped.
class EveryKernelSet : public testing::TestWithParam<std::string_view> {
 protected:
  void SetUp() override {
    // On a processor without this set the test is skipped, not failed.
    if (!render::LutKernelVariantRuns(GetParam())) {
      GTEST_SKIP() << "this processor lacks " << GetParam() << ": its kernels are not tested here";
    }
    // The scoped selection lasts as long as the fixture; the optional stays empty when the test is
    // skipped.
    variant_.emplace(GetParam());
  }

 private:
  std::optional<render::ScopedLutKernelVariant> variant_;
};

// Keeps only letters and digits, since gtest does not accept other characters in test names.
std::string KernelSetName(const testing::TestParamInfo<std::string_view>& info) {
  std::string name;
  for (char c : info.param) {
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(ApplyLut, EveryKernelSet, testing::ValuesIn(render::LutKernelVariants()),
                         KernelSetName);

TEST_P(EveryKernelSet, ReproducesTheLiteralArithmeticForEveryByte) {
  // Every red and blue pair on a few greens, and every green.
  TestWorld<PF_Pixel8> bytes(256, 256 * 4 + 1);
  const int greens[] = {0, 77, 128, 255};
  for (int i = 0; i < 4; ++i) {
    for (int b = 0; b < 256; ++b) {
      for (int r = 0; r < 256; ++r) {
        // Alpha is set to r ^ b so that it varies as well.
        bytes.at(r, i * 256 + b) = {static_cast<A_u_char>(r ^ b), static_cast<A_u_char>(r),
                                    static_cast<A_u_char>(greens[i]), static_cast<A_u_char>(b)};
      }
    }
  }
  // The extra row puts green 0 .. 255 in a single row, with red, blue and alpha fixed.
  for (int g = 0; g < 256; ++g) bytes.at(g, 1024) = {9, 200, static_cast<A_u_char>(g), 31};
  ExpectLiteralArithmetic(bytes, PF_PixelFormat_ARGB32, IntensityStrengths());
}

TEST_P(EveryKernelSet, ReproducesTheLiteralArithmeticForEveryWord) {
  // Every value in every channel, above white included.
  TestWorld<PF_Pixel16> everyWord(256, 256);
  // Each channel runs through all 65536 values, including everything above white: alpha and red
  // count up, green counts down, and blue is scrambled by the XOR.
  for (int v = 0; v < 65536; ++v) {
    const auto w = static_cast<A_u_short>(v);
    everyWord.at(v % 256, v / 256) = {w, w, static_cast<A_u_short>(65535 - v),
                                      static_cast<A_u_short>(v ^ 0x5A5A)};
  }
  ExpectLiteralArithmetic(everyWord, PF_PixelFormat_ARGB64, IntensityStrengths());

  std::mt19937 random(11);
  // Random words let the channels vary independently and bring in the edge values.
  TestWorld<PF_Pixel16> words(300, 200);
  for (auto& p : words.pixels) p = PickPixel<PF_Pixel16>(random);
  ExpectLiteralArithmetic(words, PF_PixelFormat_ARGB64, IntensityStrengths());
}

TEST_P(EveryKernelSet, ReproducesTheLiteralArithmeticForFloatSpecials) {
  std::mt19937 random(12);
  TestWorld<PF_PixelFloat> floats(300, 200);
  for (auto& p : floats.pixels) p = PickPixel<PF_PixelFloat>(random);
  ExpectLiteralArithmetic(floats, PF_PixelFormat_ARGB128, IntensityStrengths());
}

// Rows of every width up to two of the widest vectors and one pixel, so that
// every count of pixels left over at a row's end occurs, in padded rows; at
// every Intensity's pass count and at the most passes.
template <class Pixel>
void ExpectLiteralArithmeticAtEveryWidth(PF_PixelFormat format, unsigned seed) {
  std::vector<double> strengths = IntensityStrengths();
  // 64 passes as well, the most the kernels make.
  strengths.push_back(kMostPasses);
  std::mt19937 random(seed);
  for (int width = 1; width <= 33; ++width) {
    // Three rows padded by 5, so row ends fall in the middle of memory and not at the end of the
    // buffer.
    TestWorld<Pixel> input(width, 3, 5);
    for (auto& p : input.pixels) p = PickPixel<Pixel>(random);
    ExpectLiteralArithmetic(input, format, strengths);
  }
}

TEST_P(EveryKernelSet, ReproducesTheLiteralArithmeticAtEveryRowEnd) {
  ExpectLiteralArithmeticAtEveryWidth<PF_Pixel8>(PF_PixelFormat_ARGB32, 21);
  ExpectLiteralArithmeticAtEveryWidth<PF_Pixel16>(PF_PixelFormat_ARGB64, 22);
  ExpectLiteralArithmeticAtEveryWidth<PF_PixelFloat>(PF_PixelFormat_ARGB128, 23);
}

// A render thread keeps the table laid out for its kernels from frame to
// frame; a table whose values change in place, even only its last texel,
// must be read anew on the next frame.
TEST_P(EveryKernelSet, FollowsATableChangedInPlaceBetweenFrames) {
  const auto table = GradedTable();
  std::mt19937 random(41);
  TestWorld<PF_Pixel16> input(37, 3);
  for (auto& p : input.pixels) p = PickPixel<PF_Pixel16>(random);
  // White in every channel forces a read of the last texel.
  input.at(0, 0) = {32768, 32768, 32768, 32768};  // white reads the last texel
  ExpectLiteralArithmetic(input, PF_PixelFormat_ARGB64, {1.0}, *table);
  // The same table object, changed in place; only its contents differ on the next frame.
  float* last = table->values + render::LutStripTriple(31, 31, 31);
  last[0] = 0.25f, last[1] = 0.5f, last[2] = 0.75f;
  ExpectLiteralArithmetic(input, PF_PixelFormat_ARGB64, {1.0}, *table);
  // Then every value changes.
  for (float& v : table->values) v = 1.0f - v;
  ExpectLiteralArithmetic(input, PF_PixelFormat_ARGB64, {1.0}, *table);
}

TEST_P(EveryKernelSet, LeavesThePaddingOfTheOutputRowsAlone) {
  std::mt19937 random(31);
  const auto table = GradedTable();
  const LutSampler sampler = LutSampler::ForStrip(*table, 1.5);
  TestWorld<PF_PixelFloat> input(19, 4, 5), output(19, 4, 5);
  for (auto& p : input.pixels) p = PickPixel<PF_PixelFloat>(random);
  // The kernels never write -7 (LevelFloat clamps every output to 0 .. 1), so any change to it
  // shows a write into the padding.
  const PF_PixelFloat marker{-7.0f, -7.0f, -7.0f, -7.0f};
  std::fill(output.pixels.begin(), output.pixels.end(), marker);
  ASSERT_FALSE(render::ApplyLut(sampler, input.world, output.world, PF_PixelFormat_ARGB128));
  for (int y = 0; y < 4; ++y) {
    // Columns 19 to 23 are the five padding pixels of each row.
    for (int x = 19; x < 24; ++x) EXPECT_EQ(output.at(x, y).red, -7.0f) << x << "," << y;
  }
}

TEST(ApplyLut, NamesItsKernelSetsAndRefusesOnesItLacks) {
  const std::vector<std::string_view> variants = render::LutKernelVariants();
  ASSERT_FALSE(variants.empty());
  // The one-pixel set is listed last and runs on any processor.
  EXPECT_EQ(variants.back(), "scalar");
  // The process's choice is one of the sets the tests above ran.
  EXPECT_TRUE(render::LutKernelVariantRuns(render::ChosenLutKernelVariant()));
  EXPECT_NE(std::find(variants.begin(), variants.end(), render::ChosenLutKernelVariant()),
            variants.end());
  // A name that is not in the list throws instead of falling back to another set.
  EXPECT_THROW(render::ScopedLutKernelVariant("MMX"), std::invalid_argument);
}

TEST(ApplyLut, PicksTheKernelByPixelFormat) {
  const auto table = IdentityTable();
  const LutSampler sampler = LutSampler::ForStrip(*table, 1.0);
  TestWorld<PF_Pixel16> input(2, 1), output(2, 1);
  input.at(0, 0) = {32768, 32768, 32768, 32768};
  // Both 16-bit formats must reach LutKernel16.
  for (PF_PixelFormat format : {PF_PixelFormat{PF_PixelFormat_ARGB64}, PF_PixelFormat{PrPixelFormat_BGRA_4444_16u}}) {
    output.at(0, 0) = {};
    ASSERT_FALSE(render::ApplyLut(sampler, input.world, output.world, format));
    EXPECT_EQ(output.at(0, 0).red, 32768);
    EXPECT_EQ(output.at(0, 0).blue, 32767);  // blue loses a step: the top 8-bit level
  }
}

TEST(ApplyLut, RefusesAnEmptyOutputAndAShortPitch) {
  const auto table = IdentityTable();
  const LutSampler sampler = LutSampler::ForStrip(*table, 1.0);
  TestWorld<PF_Pixel8> input(4, 4), output(4, 4);
  // A zero-width output is refused before any kernel runs.
  output.world.width = 0;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(render::ApplyLut(sampler, input.world, output.world, PF_PixelFormat_ARGB32));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "iterateParallelRaw: Invalid parameters\n");

  output.world.width = 4;
  // 15 bytes is less than 4 pixels * 4 bytes = 16.
  output.world.rowbytes = 15;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(render::ApplyLut(sampler, input.world, output.world, PF_PixelFormat_ARGB32));
  // The input pitch is (4 + 3) * 4 = 28. Both pitches are reported, even though only the
  // destination pitch is short.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "iterateParallelRaw: Invalid pitch\n"
            "Source Pitch [28] < width [4] * sizeof(InPixel) [4]\n"
            "Destination Pitch [15] < width [4] * sizeof(OutPixel) [4]\n");
  // A refused call leaves the output as constructed, all zeros.
  for (const auto& pixel : output.pixels) EXPECT_EQ(pixel.red, 0);
}

}  // namespace
