#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "qln/Value.h"

namespace QLN {

// The MessagePack form of a value: floats as float 64, pixels and other
// FloatArrays as one bin of little-endian singles, dictionaries as maps in
// key order. Throws std::runtime_error ("container size overflow") for a
// text, byte string or container beyond 4294967295 entries.
std::vector<std::uint8_t> pack(const Value& value);

// The first MessagePack object of `bytes` as a Value; trailing bytes are
// ignored. Maps holding an image (tagged "QLN_Dict_Type": "Image", or with
// width, height, channels, bit_depth and pixels) come back as canonical image
// dictionaries. Every number is read as the number it is (float 32 and
// float 64 as Float, integers as Int); ext objects decode as None.
//
// Hostile input is refused, never trusted: truncated or empty input throws
// std::runtime_error "insufficient bytes", bytes that are no MessagePack
// "parse error", nesting deeper than max_unpack_depth "depth size overflow".
// Memory stays proportional to the input, whatever lengths it declares, and
// below 64 MiB of decoded values: more throws std::runtime_error "answer too
// large to decode".
Value unpack(const std::uint8_t* data, std::size_t size);
inline Value unpack(std::string_view bytes) {
  return unpack(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}
inline Value unpack(const std::vector<std::uint8_t>& bytes) { return unpack(bytes.data(), bytes.size()); }

// Deeper nesting than any exchange with the companion needs; a limit keeps
// recursive copies, printing and destruction of a decoded value within the
// stack of any thread.
inline constexpr std::size_t max_unpack_depth = 256;

}  // namespace QLN
