/*
 * Serialises a Value as MessagePack in one pass. The size bound sizes the buffer up front, and
 * pack_value walks the value recursively through msgpack's packer. Floats go out as float 64 and
 * float arrays as one bin of raw singles. Every length passes a 32-bit check.
 */
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include <msgpack.hpp>

#include "qln/Wire.h"

namespace QLN {

namespace {

// An upper bound of a value's packed size (headers counted at their longest),
// so that the buffer is allocated once and pixels are copied exactly once.
std::size_t packed_size_bound(const Value& value) {
  // Nine bytes covers the longest fixed header (a one-byte marker plus up to eight bytes), so
  // {"a": 1} is bounded at 9 + 9 + 1 + 9 = 28 bytes.
  constexpr std::size_t header = 9;
  switch (value.kind()) {
    case ValueKind::String: return header + value.string_value().size();
    case ValueKind::Bytes: return header + value.bytes().size();
    case ValueKind::FloatArray: return header + value.float_array().size() * sizeof(float);
    case ValueKind::List: {
      std::size_t size = header;
      for (const Value& element : value.list()) size += packed_size_bound(element);
      return size;
    }
    case ValueKind::Dict: {
      std::size_t size = header;
      for (const auto& [key, entry] : value.dict()) size += header + key.size() + packed_size_bound(entry);
      return size;
    }
    default: return header;
  }
}

// A growable byte buffer for msgpack's packer: starts at 8192 bytes, or the
// size bound of the value when larger, and doubles when full.
class PackBuffer {
 public:
  explicit PackBuffer(std::size_t expected) { bytes_.reserve(std::max<std::size_t>(8192, expected)); }

  void write(const char* data, std::size_t size) {
    const std::size_t needed = bytes_.size() + size;
    // Growth at least doubles the capacity: with 8000 of 8192 bytes used, a 500-byte write
    // reserves 16384.
    if (needed > bytes_.capacity()) bytes_.reserve(std::max(needed, bytes_.capacity() * 2));
    bytes_.insert(bytes_.end(), reinterpret_cast<const std::uint8_t*>(data),
                  reinterpret_cast<const std::uint8_t*>(data) + size);
  }

  // Leaves the buffer empty, so the bytes can be taken only once.
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

using Packer = msgpack::packer<PackBuffer>;

// Always float 64, also for whole numbers (msgpack's own pack_double writes
// those as integers, which the companion would read back as ints).
void pack_float64(PackBuffer& buffer, double number) {
  // Written big-endian after the 0xcb marker: 1.0 becomes cb 3f f0 00 00 00 00 00 00.
  const auto bits = std::bit_cast<std::uint64_t>(number);
  char wire[9];
  wire[0] = static_cast<char>(0xcb);
  for (int i = 0; i < 8; ++i) wire[1 + i] = static_cast<char>(bits >> (56 - 8 * i));
  // This writes straight to the buffer, not through the packer. The order stays right because the
  // packer writes each item to the same buffer at once.
  buffer.write(wire, sizeof wire);
}

std::uint32_t checked_length(std::size_t length) {
  if (length > std::numeric_limits<std::uint32_t>::max()) {
    // The largest length a 32-bit MessagePack header can hold; anything longer throws.
    throw msgpack::container_size_overflow("container size overflow");
  }
  return static_cast<std::uint32_t>(length);
}

void pack_text(Packer& packer, const std::string& text) {
  packer.pack_str(checked_length(text.size()));
  packer.pack_str_body(text.data(), static_cast<std::uint32_t>(text.size()));
}

void pack_floats(Packer& packer, const Value::FloatArray& floats) {
  // The length is counted in bytes: 1000 floats make a bin of 4000 bytes.
  const std::uint32_t length = checked_length(floats.size() * sizeof(float));
  packer.pack_bin(length);
  static_assert(std::endian::native == std::endian::little, "float samples are copied as little-endian blocks");
  packer.pack_bin_body(reinterpret_cast<const char*>(floats.data()), length);
}

void pack_value(PackBuffer& buffer, Packer& packer, const Value& value) {
  switch (value.kind()) {
    case ValueKind::None: packer.pack_nil(); break;
    case ValueKind::Bool: value.bool_value() ? packer.pack_true() : packer.pack_false(); break;
    case ValueKind::Int: packer.pack_int64(value.int_value()); break;
    case ValueKind::Float: pack_float64(buffer, value.float_value()); break;
    case ValueKind::String: pack_text(packer, value.string_value()); break;
    case ValueKind::Bytes: {
      const Value::Bytes& bytes = value.bytes();
      packer.pack_bin(checked_length(bytes.size()));
      packer.pack_bin_body(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()));
      break;
    }
    case ValueKind::List:
      // The array header carries the count, followed by each element in turn; the recursion
      // follows the value's own nesting.
      packer.pack_array(checked_length(value.list().size()));
      for (const Value& element : value.list()) pack_value(buffer, packer, element);
      break;
    case ValueKind::Dict:
      packer.pack_map(checked_length(value.dict().size()));
      // Keys go out in the dictionary's byte-wise order, so equal dictionaries always pack to the
      // same bytes.
      for (const auto& [key, entry] : value.dict()) {
        pack_text(packer, key);
        pack_value(buffer, packer, entry);
      }
      break;
    case ValueKind::FloatArray: pack_floats(packer, value.float_array()); break;
  }
}

}  // namespace

std::vector<std::uint8_t> pack(const Value& value) {
  // The bound is computed over the whole value first, so large pixel buffers are copied into place
  // without the buffer having to grow again.
  PackBuffer buffer(packed_size_bound(value));
  Packer packer(buffer);
  pack_value(buffer, packer, value);
  return buffer.take();
}

}  // namespace QLN
