/*
 * Checks how four-character pixel format codes are classified: WorldDepthOf maps each code to one
 * of three world depths, falling back to 8-bit; BitsPerChannel gives the bits per channel or 0 for
 * an unknown code; DepthOfKnownCode gives a depth only for 8-, 16- and 32-bit codes it lists and
 * no value otherwise. Codes are built from their characters with PF_PixelFormatCode.
 */
#include "render/PixelFormats.h"

#include <gtest/gtest.h>

#include <optional>

#include "AE_EffectSuites.h"

namespace {

// The array reference accepts only a literal of exactly four characters plus its terminator.
PF_PixelFormat Code(const char (&four)[5]) {
  return PF_PixelFormatCode(four[0], four[1], four[2], four[3]);
}

// Unknown codes such as "badf" fall back to 8-bit, the same as real 8-bit codes.
TEST(WorldDepthOf, FloatAndSixteenBitCodesOfBothHostsEverythingElseEightBit) {
  struct Case {
    PF_PixelFormat code;
    render::WorldDepth depth;
  } cases[] = {
      {Code("ae32"), render::DepthFloat},
      {Code("ARgb"), render::DepthFloat},
      {Code("ae16"), render::Depth16},
      {Code("Argb"), render::Depth16},
      {Code("argb"), render::Depth8},
      {Code("BGra"), render::Depth8},
      {Code("badf"), render::Depth8},
      {Code("23ea"), render::Depth8},
  };
  for (const Case& c : cases) EXPECT_EQ(render::WorldDepthOf(c.code), c.depth) << c.code;
  EXPECT_EQ(render::WorldDepthOf(0x32336561), render::DepthFloat);  // "ae32", first character lowest
}

TEST(BitsPerChannel, NamesTheDepthOfKnownCodesAndZeroOtherwise) {
  struct Case {
    PF_PixelFormat code;
    int bits;
  } cases[] = {
      {Code("argb"), 8},
      {Code("vux7"), 8},
      {Code("VUYA"), 8},
      {Code("ae16"), 16},
      {Code("Argb"), 16},
      {Code("Vuya"), 16},
      {Code("ae32"), 32},
      {Code("ARgb"), 32},
      {Code("PRgL"), 32},
      {Code("v210"), 10},
      {Code("RGB1"), 10},
      {Code("@PQ2"), 12},
      {Code("@PQP"), 12},
      {Code("badf"), 0},
      {Code("ARGB"), 0},
      {0, 0},
  };
  // "argb", "Argb" and "ARGB" give 8, 16 and 0, so the lookup tells codes apart by letter case.
  for (const Case& c : cases) EXPECT_EQ(render::BitsPerChannel(c.code), c.bits) << c.code;
}

// Frame capture reads every 8-, 16- and 32-bit code of the table at its
// depth; packed 10- and 12-bit codes and unknown ones have none.
TEST(DepthOfKnownCode, EightSixteenAndThirtyTwoBitCodesOnly) {
  struct Case {
    PF_PixelFormat code;
    std::optional<render::WorldDepth> depth;
  } cases[] = {
      {Code("argb"), render::Depth8},
      {Code("yuy2"), render::Depth8},
      {Code("VUYA"), render::Depth8},
      {Code("ae16"), render::Depth16},
      {Code("Vuya"), render::Depth16},
      {Code("ae32"), render::DepthFloat},
      {Code("vUYa"), render::DepthFloat},
      {Code("BGxL"), render::DepthFloat},
      {Code("v210"), std::nullopt},
      {Code("@PQ2"), std::nullopt},
      {Code("ARGB"), std::nullopt},
      {0, std::nullopt},
  };
  // An empty optional compares equal only to std::nullopt, so a code that wrongly gets a depth
  // fails.
  for (const Case& c : cases) EXPECT_EQ(render::DepthOfKnownCode(c.code), c.depth) << c.code;
}

}  // namespace
