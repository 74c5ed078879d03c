#include "platform/HostExecutable.h"

#include <windows.h>

namespace platform {

std::string HostExecutablePath() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A full buffer means the path was cut.
  if (length == 0 || length >= MAX_PATH) return {};
  return std::string(path, length);
}

}  // namespace platform
