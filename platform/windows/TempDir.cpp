#include "platform/TempDir.h"

#include <windows.h>

namespace platform {

std::optional<std::string> UserTempFolder() {
  char buffer[MAX_PATH + 1] = {};
  DWORD length = GetTempPathA(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) return std::nullopt;
  // GetTempPathA ends the folder with a backslash already.
  return std::string(buffer, length);
}

}  // namespace platform
