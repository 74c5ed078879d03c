/*
 * Maps host pixel-format codes to a per-channel bit depth and to a world depth. BitsPerChannel
 * scans a constant table of four-character codes linearly and gives 0 for any code it lacks.
 * DepthOfKnownCode turns 8, 16 and 32 bits into Depth8, Depth16 and DepthFloat, and everything
 * else into nullopt. WorldDepthOf does not use the table: it tests four constants and treats every
 * other code as Depth8, so it never fails.
 */
#include "render/PixelFormats.h"

#include <algorithm>
#include <array>

#include "AE_EffectSuites.h"

namespace render {
namespace {

// The array reference accepts only a literal of exactly four characters plus its terminator, so a
// code of any other length fails to compile.
constexpr PF_PixelFormat Code(const char (&four)[5]) {
  return PF_PixelFormatCode(four[0], four[1], four[2], four[3]);
}

struct FormatBits {
  PF_PixelFormat code;
  int bits;
};

// Two codes a line, grouped by depth.
// clang-format off
constexpr std::array kFormatBits = {
    FormatBits{Code("argb"), 8}, FormatBits{Code("bgra"), 8},
    FormatBits{Code("bgrx"), 8}, FormatBits{Code("xrgb"), 8},
    FormatBits{Code("prgb"), 8}, FormatBits{Code("bgrp"), 8},
    FormatBits{Code("vuya"), 8}, FormatBits{Code("vuyx"), 8},
    FormatBits{Code("vuyp"), 8}, FormatBits{Code("VUYA"), 8},
    FormatBits{Code("uyvy"), 8}, FormatBits{Code("yuy2"), 8},
    FormatBits{Code("yuy3"), 8}, FormatBits{Code("uyv7"), 8},
    FormatBits{Code("vup7"), 8}, FormatBits{Code("vux7"), 8},

    FormatBits{Code("ae16"), 16}, FormatBits{Code("Argb"), 16},
    FormatBits{Code("Bgra"), 16}, FormatBits{Code("Bgrx"), 16},
    FormatBits{Code("Xrgb"), 16}, FormatBits{Code("Prgb"), 16},
    FormatBits{Code("Bgrp"), 16}, FormatBits{Code("Vuya"), 16},

    FormatBits{Code("ae32"), 32}, FormatBits{Code("ARgb"), 32},
    FormatBits{Code("BGra"), 32}, FormatBits{Code("BGrx"), 32},
    FormatBits{Code("XRgb"), 32}, FormatBits{Code("PRgb"), 32},
    FormatBits{Code("BGrp"), 32}, FormatBits{Code("VUya"), 32},
    FormatBits{Code("vUYa"), 32}, FormatBits{Code("VUyx"), 32},
    FormatBits{Code("VUyp"), 32}, FormatBits{Code("UYvy"), 32},
    FormatBits{Code("VUp7"), 32}, FormatBits{Code("UYv7"), 32},
    FormatBits{Code("VUx7"), 32}, FormatBits{Code("BGaL"), 32},
    FormatBits{Code("BGpL"), 32}, FormatBits{Code("BGxL"), 32},
    FormatBits{Code("ARgL"), 32}, FormatBits{Code("XRgL"), 32},
    FormatBits{Code("PRgL"), 32},

    FormatBits{Code("v210"), 10}, FormatBits{Code("v211"), 10},
    FormatBits{Code("RGB1"), 10},

    FormatBits{Code("@PQ2"), 12}, FormatBits{Code("@PQ7"), 12},
    FormatBits{Code("@PQP"), 12},
};
// clang-format on

}  // namespace

WorldDepth WorldDepthOf(PF_PixelFormat code) {
  if (code == PF_PixelFormat_ARGB128 || code == PrPixelFormat_BGRA_4444_32f) return DepthFloat;
  if (code == PF_PixelFormat_ARGB64 || code == PrPixelFormat_BGRA_4444_16u) return Depth16;
  return Depth8;
}

// The search stops at the first matching entry, and a code missing from the table yields 0 rather
// than an error.
int BitsPerChannel(PF_PixelFormat code) {
  const auto* found = std::find_if(kFormatBits.begin(), kFormatBits.end(),
                                   [code](const FormatBits& entry) { return entry.code == code; });
  return found == kFormatBits.end() ? 0 : found->bits;
}

std::optional<WorldDepth> DepthOfKnownCode(PF_PixelFormat code) {
  // A code listed at 10 or 12 bits reaches the default and yields nullopt, the same as an unlisted
  // code, for which BitsPerChannel gives 0.
  switch (BitsPerChannel(code)) {
    case 8: return Depth8;
    case 16: return Depth16;
    case 32: return DepthFloat;
    default: return std::nullopt;
  }
}

}  // namespace render
