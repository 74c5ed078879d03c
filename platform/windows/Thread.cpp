/*
 * Gives the calling thread's Windows thread id as a 64-bit number.
 */
#include "platform/Thread.h"

#include <windows.h>

namespace platform {

std::uint64_t CurrentThreadId() {
  return static_cast<std::uint64_t>(::GetCurrentThreadId());
}

}  // namespace platform
