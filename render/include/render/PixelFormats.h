// Pixel formats of host worlds and of 3-channel image records.
#pragma once

#include <cstdint>
#include <optional>

#include "AE_EffectTypes.h"

namespace render {

// How a world's pixels are laid out: PF_Pixel8, PF_Pixel16 or PF_PixelFloat.
enum WorldDepth {
  Depth8,
  Depth16,
  DepthFloat
};

// Classifies a world by its pixel-format code (four characters, the first in
// the lowest byte): the float and 16-bit codes of either host; every other
// code is read as 8-bit ARGB.
WorldDepth WorldDepthOf(PF_PixelFormat code);

// Bits per channel that a code stands for (8, 10, 12, 16 or 32); 0 when unknown.
int BitsPerChannel(PF_PixelFormat code);

// The depth a known code's channels are read at, from the same table: 8-bit,
// 16-bit or float for codes of 8, 16 or 32 bits per channel; nothing for the
// packed 10- and 12-bit codes and for unknown ones.
std::optional<WorldDepth> DepthOfKnownCode(PF_PixelFormat code);

// Samples of a 3-channel image record: bytes when its bit_depth is 8, floats
// otherwise. Rows follow each other without padding.
struct RgbBytes {
  std::uint8_t r, g, b;
};
struct RgbFloats {
  float r, g, b;
};
static_assert(sizeof(RgbBytes) == 3);
static_assert(sizeof(RgbFloats) == 12);

}  // namespace render
