// The stored colour table and its layout in memory.
#pragma once

#include <cstddef>

namespace render {

// The stored table: 32 x 32 x 32 grid points of red, green, blue floats. Grid
// index i stands for the input i / 31. Seen as a texture it is 1024 texels
// wide and 32 high: row = green index, column = 32 * blue index + red index.
inline constexpr int kLutGridSize = 32;
inline constexpr std::size_t kLutFloatCount = 32 * 32 * 32 * 3;

struct LutStrip {
  float values[kLutFloatCount];
};
static_assert(sizeof(LutStrip) == 393216);

// Index of the first float of grid point (red ri, green gi, blue bi) in a
// LutStrip: red fastest, then blue, then green.
constexpr std::size_t LutStripTriple(int ri, int gi, int bi) {
  return 3 * (static_cast<std::size_t>(gi * kLutGridSize + bi) * kLutGridSize + ri);
}

}  // namespace render
