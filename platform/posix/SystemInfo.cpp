/*
 * Describes the running system from uname as "sysname machine release", and reads the executable's
 * path from the /proc/self/exe link.
 */
#include "platform/SystemInfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <vector>

namespace platform {

std::string OperatingSystemDescription() {
  utsname names{};
  if (uname(&names) != 0) return "Linux";
  return std::string(names.sysname) + " " + names.machine + " " + names.release;
}

std::string ExecutablePath() {
  std::vector<char> buffer(4096);
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  // Empty when readlink fails or fills the whole 4096-byte buffer, since the path may have been
  // cut.
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return {};
  return std::string(buffer.data(), static_cast<size_t>(length));
}

}  // namespace platform
