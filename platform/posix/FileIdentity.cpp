/*
 * Identifies a file by the device and inode numbers that stat reports, following symbolic links;
 * nothing when stat fails.
 */
#include "platform/FileIdentity.h"

#include <sys/stat.h>

namespace platform {

std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path) {
  struct stat entry {};
  if (stat(path.c_str(), &entry) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(entry.st_dev), static_cast<std::uint64_t>(entry.st_ino)};
}

}  // namespace platform
