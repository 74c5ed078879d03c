#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace platform {

using HardwareAddress = std::array<std::uint8_t, 6>;

// The hardware address of the first network adapter, in the system's own
// order, whose address is 6 bytes long and not all zero. Nothing when the
// machine has no such adapter or the adapter list cannot be read.
std::optional<HardwareAddress> FirstHardwareAddress();

}  // namespace platform
