/*
 * Gives the temporary folder from TMPDIR, else "/tmp/", always ending in a slash.
 */
#include "platform/TempDir.h"

#include <cstdlib>

namespace platform {

std::optional<std::string> UserTempFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string folder = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp/";
  if (folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace platform
