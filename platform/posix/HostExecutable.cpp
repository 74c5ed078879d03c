/*
 * Reads this process's executable path from the /proc/self/exe link; empty text when it cannot be
 * read or fills the whole buffer.
 */
#include "platform/HostExecutable.h"

#include <unistd.h>

#include <climits>

namespace platform {

std::string HostExecutablePath() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return {};
  return std::string(path, static_cast<std::size_t>(length));
}

}  // namespace platform
