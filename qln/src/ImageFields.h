#pragma once

#include <cstddef>
#include <cstdint>

#include "qln/Image.h"
#include "qln/Value.h"

namespace QLN::detail {

// The numeric fields of a received image dictionary, without its pixels.
Image image_fields_from(const Value& dict);

// Float samples from raw little-endian IEEE-754 singles (trailing bytes that
// do not make a whole float are ignored), or the byte samples as they are,
// depending on the image's bit depth.
void assign_pixels_from_binary(Image& image, const std::uint8_t* data, std::size_t size);

// Pixels given as a value: Bytes, or for float images also a List of numbers
// or a FloatArray. Anything else leaves the samples empty and prints one
// error line.
void assign_pixels_from_value(Image& image, const Value& pixels);

}  // namespace QLN::detail
