#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The SHA-256 digest of size bytes at data. Windows: the system's crypto
// API (BCrypt); POSIX: libcrypto. Throws std::runtime_error when the
// system cannot compute it.
Sha256Digest Sha256(const void* data, std::size_t size);

}  // namespace platform
