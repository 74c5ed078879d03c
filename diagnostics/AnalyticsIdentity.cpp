/*
 * Turns the machine's first hardware address into a lasting id: the address becomes text, SHA-256
 * hashes it, and the hex digest is laid out as 8-4-4-4-12 groups. A time-based id stands in when
 * there is no address.
 */
#include "AnalyticsIdentity.h"

#include "platform/Sha256.h"

namespace analytics {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

std::string LowerHex(const unsigned char* bytes, std::size_t count) {
  std::string text;
  text.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    text += kHexDigits[bytes[i] >> 4];
    text += kHexDigits[bytes[i] & 0xF];
  }
  return text;
}

std::string Sha256Hex(const std::string& text) {
  const platform::Sha256Digest digest = platform::Sha256(text.data(), text.size());
  return LowerHex(digest.data(), digest.size());
}

}  // namespace

std::string IdentitySourceText(const platform::HardwareAddress& address) {
  std::uint64_t value = 0;
  // Packs the bytes big-endian into one integer, the first byte highest.
  for (std::uint8_t byte : address) value = (value << 8) | byte;
  std::string text;
  for (int shift = 10; shift >= 0; shift -= 2) {
    unsigned char group = static_cast<unsigned char>((value >> shift) & 0xFF);
    if (!text.empty()) text += ':';
    text += LowerHex(&group, 1);
  }
  return text;
}

std::string HashedIdentity(const std::string& text) {
  std::string hex = Sha256Hex(text);
  // Uses digits 0 to 31 of the 64-digit digest; a digest starting "0123456789abcdef" gives an id
  // starting "01234567-89ab-cdef-".
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

std::optional<std::string> DerivedDistinctId() {
  auto address = platform::FirstHardwareAddress();
  if (!address) return std::nullopt;
  return HashedIdentity(IdentitySourceText(*address));
}

std::string FallbackDistinctId(std::int64_t unix_seconds) { return "unknown-" + std::to_string(unix_seconds); }

}  // namespace analytics
