// The table as the gathering vector kernels read it: for every texel (row,
// column) of the stored layout and each of its channels, that channel of the
// texel and of its right-hand neighbour side by side, so that one 64-bit
// gather element brings both columns of a bilinear sample's row.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "StripLookup.h"

namespace render {

struct TexelPairs {
  static constexpr std::uint32_t kWidth = StripLookup::kWidth, kHeight = StripLookup::kHeight;
  // A texel's pairs: red, green, blue, two floats each. Past the last column
  // the last one is read again, as the lookup limits it; one column more than
  // the table has (the padded rows' extra texel) is read as the last.
  static constexpr std::uint32_t kChannels = 3, kPairFloats = 2;
  static constexpr std::uint32_t kRowPairs = kChannels * (kWidth + 1);
  static constexpr std::size_t kFloats = std::size_t{kPairFloats} * kRowPairs * kHeight;

  // The pair offset of red's pair of texel (row, column); green's and blue's
  // follow it.
  static constexpr std::uint32_t At(std::uint32_t row, std::uint32_t column) {
    return kRowPairs * row + kChannels * column;
  }

  // Fills `pairs` (kFloats floats, 8-byte aligned) from a stored table (three
  // floats per texel, kWidth x kHeight texels): all of it, or its first
  // `rowCount` rows.
  static void Fill(const float* stored, float* pairs, std::uint32_t rowCount = kHeight) {
    for (std::uint32_t row = 0; row < rowCount; ++row) {
      const float* rowTexels = stored + std::size_t{kChannels} * kWidth * row;
      for (std::uint32_t column = 0; column <= kWidth; ++column) {
        const float* left = rowTexels + kChannels * std::min(column, kWidth - 1);
        const float* right = rowTexels + kChannels * std::min(column + 1, kWidth - 1);
        float* pair = pairs + std::size_t{kPairFloats} * At(row, column);
        for (std::uint32_t c = 0; c < kChannels; ++c, pair += kPairFloats) {
          pair[0] = left[c];
          pair[1] = right[c];
        }
      }
    }
  }
};

}  // namespace render
