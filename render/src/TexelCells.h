// The table as the vector kernels read it: for every texel (row, column) of
// the stored layout, a 64-byte cell with the four texels a bilinear sample
// starting there reads, so that one load brings them all.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "StripLookup.h"

namespace render {

struct TexelCells {
  static constexpr std::uint32_t kWidth = StripLookup::kWidth, kHeight = StripLookup::kHeight;
  // A cell: the texels (row, column), (row, column + 1), (row + 1, column),
  // (row + 1, column + 1), each as red, green, blue and an unused 0. Past the
  // last row or column the last one is read again, as the lookup limits them.
  static constexpr std::uint32_t kTexelFloats = 4, kCellFloats = 4 * kTexelFloats;
  // One column more than the table has (the padded rows' extra texel): the
  // column after the last is read as the last.
  static constexpr std::uint32_t kRowFloats = kCellFloats * (kWidth + 1);
  static constexpr std::size_t kFloats = std::size_t{kRowFloats} * kHeight;

  // The float offset of texel (row, column): the first of cell (row, column).
  static constexpr std::uint32_t At(std::uint32_t row, std::uint32_t column) {
    return kRowFloats * row + kCellFloats * column;
  }

  // Fills `cells` (kFloats floats, 64-byte aligned) from a stored table
  // (three floats per texel, kWidth x kHeight texels): all of it, or its
  // first `rowCount` rows, which read the stored table's first rowCount + 1.
  static void Fill(const float* stored, float* cells, std::uint32_t rowCount = kHeight) {
    for (std::uint32_t row = 0; row < rowCount; ++row) {
      const std::uint32_t rows[2] = {row, std::min(row + 1, kHeight - 1)};
      for (std::uint32_t column = 0; column <= kWidth; ++column) {
        const std::uint32_t columns[2] = {std::min(column, kWidth - 1), std::min(column + 1, kWidth - 1)};
        float* texel = cells + At(row, column);
        for (std::uint32_t down : {0, 1}) {
          for (std::uint32_t right : {0, 1}) {
            std::memcpy(texel, stored + std::size_t{3} * (std::size_t{kWidth} * rows[down] + columns[right]),
                        3 * sizeof(float));
            texel[3] = 0.0f;
            texel += kTexelFloats;
          }
        }
      }
    }
  }
};

}  // namespace render
