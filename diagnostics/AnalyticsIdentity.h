#pragma once

#include "platform/HardwareAddress.h"

#include <cstdint>
#include <optional>
#include <string>

namespace analytics {

// The address as the identity hashes it: six two-digit groups taken from
// the 48-bit value at bit shifts 10, 8, 6, 4, 2 and 0, joined by ":". The
// shifts are in bits, so the groups overlap; installations already in the
// field are known by ids made this way.
std::string IdentitySourceText(const platform::HardwareAddress& address);

// SHA-256 of text, its first 32 hexadecimal digits grouped 8-4-4-4-12.
std::string HashedIdentity(const std::string& text);

// The id derived from this machine's first hardware address, or nothing
// when the machine has none.
std::optional<std::string> DerivedDistinctId();

// The id of a machine without a hardware address.
std::string FallbackDistinctId(std::int64_t unix_seconds);

}  // namespace analytics
