/*
 * Returns the kernel's id for the calling thread through the gettid system call.
 */
#include "platform/Thread.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

std::uint64_t CurrentThreadId() {
  return static_cast<std::uint64_t>(::syscall(SYS_gettid));
}

}  // namespace platform
