#pragma once

// Which file a name leads to, however it is spelled: the same file reached
// through a hard link, a symbolic link or a name with "sub/../" in it has
// one identity. Used to tell that an output would overwrite an input.
//
// POSIX: the device and inode numbers (stat, following links). Windows: the
// volume serial number and the file index (GetFileInformationByHandle).

#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform {

struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity& other) const { return volume == other.volume && index == other.index; }
};

// The identity of the file or folder `path` leads to; nothing when it does
// not exist or cannot be examined.
std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path);

}  // namespace platform
