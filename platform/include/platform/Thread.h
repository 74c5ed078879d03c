#pragma once

#include <cstdint>

namespace platform {

// The operating-system id of the calling thread (what the system's own
// tools show for it), not a library-level handle.
std::uint64_t CurrentThreadId();

}  // namespace platform
