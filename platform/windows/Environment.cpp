/*
 * Reads an environment variable in two calls: the first gets the needed size including the
 * terminator, and the second fills a buffer of that size.
 */
#include "platform/Environment.h"

#include <windows.h>

#include <vector>

namespace platform {

std::optional<std::string> GetEnv(const std::string& name) {
  DWORD size = GetEnvironmentVariableA(name.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::vector<char> buffer(size);
  DWORD written = GetEnvironmentVariableA(name.c_str(), buffer.data(), size);
  // An empty value also makes the second call return 0, so it reads as unset. A result at or above
  // size means the value grew between the calls.
  if (written == 0 || written >= size) return std::nullopt;
  return std::string(buffer.data(), written);
}

}  // namespace platform
