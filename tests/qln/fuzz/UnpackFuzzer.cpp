// unpack on arbitrary bytes: it must throw a standard exception or return a
// value, never crash, hang or allocate beyond the input's size. Whatever it
// returns must print, and pack back to bytes that decode to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "qln/Wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QLN::Value value;
  try {
    value = QLN::unpack(data, size);
  } catch (const std::runtime_error&) {
    return 0;  // refused cleanly
  }
  (void)value.repr();
  const std::vector<std::uint8_t> packed = QLN::pack(value);
  if (QLN::pack(QLN::unpack(packed)) != packed) std::abort();
  return 0;
}
