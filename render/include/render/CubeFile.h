// The 3D Cube LUT text (".cube") and the table order it and the companion
// use: what Save LUT writes and what the stand-in host reads back.
//
//   render::WriteCube(file, lut, "Tintora");
//   if (const auto failure = render::ReadCube(file, lut)) error = failure->Message();
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "render/LutStrip.h"

namespace render {

// Index of the first float of grid point (red ri, green gi, blue bi) in cube
// order (red fastest, then green, then blue): the order of a .cube file's
// entries and of the companion's answer. A LutStrip keeps blue before green.
constexpr std::size_t CubeOrderTriple(int ri, int gi, int bi) {
  return 3 * (static_cast<std::size_t>(bi * kLutGridSize + gi) * kLutGridSize + ri);
}

// The table's kLutFloatCount floats in cube order.
std::vector<float> CubeOrderFromStrip(const LutStrip& lut);

// Stores kLutFloatCount floats given in cube order into `lut`.
void StripFromCubeOrder(std::span<const float, kLutFloatCount> cube, LutStrip& lut);

// Writes `lut` as Cube text: the title line, LUT_3D_SIZE 32, the domain
// 0 .. 1, then one grid point a line in cube order, each value with six
// decimals and a space after it, a decimal point whatever the locale. The
// stream's own locale and formatting are left alone; its error state tells
// whether every byte was taken.
void WriteCube(std::ostream& out, const LutStrip& lut, std::string_view title);

// Why a Cube text could not be read: the line (counted from 1) and the reason.
struct CubeReadFailure {
  std::size_t line = 0;
  std::string reason;

  // "line 7: ..."
  std::string Message() const;
};

// Reads Cube text of a 32-point 3D table into `lut`: LUT_3D_SIZE 32 before
// the entries, then exactly 32,768 entries of three finite numbers; TITLE,
// comment and blank lines, and a DOMAIN_MIN 0 0 0 / DOMAIN_MAX 1 1 1, may
// stand anywhere. Lines may end in CR LF. On a failure `lut` is untouched.
std::optional<CubeReadFailure> ReadCube(std::istream& text, LutStrip& lut);

}  // namespace render
