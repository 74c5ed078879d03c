#include "CheckedOpen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

namespace platform {

namespace {

namespace fs = std::filesystem;

bool OwnedByThisUserOrRoot(const struct stat& entry) { return entry.st_uid == geteuid() || entry.st_uid == 0; }

// Another user may add, rename or remove entries in it. The group counts
// as another user unless it is this process's own.
bool WritableByOthers(const struct stat& entry) {
  if ((entry.st_mode & S_IWOTH) != 0) return true;
  return (entry.st_mode & S_IWGRP) != 0 && entry.st_gid != getegid();
}

// The rule for one entry on the way to the file. The sticky bit lets a
// shared folder above the file pass (others cannot rename or remove what is
// not theirs), but not the folder that holds the file, where others could
// still put files of their own under the file's name.
std::string EntryRefusal(const fs::path& path, const struct stat& entry, bool holds_the_file) {
  if (!OwnedByThisUserOrRoot(entry)) return path.string() + " belongs to another user";
  if (S_ISLNK(entry.st_mode)) return {};  // its target is checked on the resolved path
  if (!WritableByOthers(entry)) return {};
  if (!holds_the_file && (entry.st_mode & S_ISVTX) != 0) return {};
  return path.string() + " can be written by other users";
}

// Every entry from the root down to folder, each as it stands (links not
// followed).
std::string WalkRefusal(const fs::path& folder) {
  std::vector<fs::path> entries;
  fs::path prefix;
  for (const fs::path& part : folder.lexically_normal()) {
    if (part.empty()) continue;
    prefix /= part;
    entries.push_back(prefix);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    struct stat entry {};
    if (lstat(entries[i].c_str(), &entry) != 0) return {};  // missing: opening in it fails by itself
    std::string refusal = EntryRefusal(entries[i], entry, i + 1 == entries.size());
    if (!refusal.empty()) return refusal;
  }
  return {};
}

std::string EntryKindRefusal(const std::string& path) {
  struct stat entry {};
  if (lstat(path.c_str(), &entry) != 0) return {};
  if (S_ISLNK(entry.st_mode)) return path + " is a symbolic link";
  if (!S_ISREG(entry.st_mode)) return path + " is not a regular file";
  return {};
}

}  // namespace

std::string FolderRefusal(const std::string& folder) {
  std::error_code error;
  const fs::path absolute = fs::absolute(folder.empty() ? fs::path(".") : fs::path(folder), error);
  if (error) return {};
  // As named: no link planted by another user on the way. As resolved: no
  // folder another user controls behind a link.
  std::string refusal = WalkRefusal(absolute);
  if (!refusal.empty()) return refusal;
  const fs::path resolved = fs::canonical(absolute, error);
  if (error || resolved == absolute.lexically_normal()) return {};
  return WalkRefusal(resolved);
}

CheckedOpen OpenCheckedFile(const std::string& path, int flags) {
  CheckedOpen result;
  result.refusal = FolderRefusal(fs::path(path).parent_path().string());
  if (!result.refusal.empty()) {
    result.error_number = EACCES;
    return result;
  }
  // Not blocking while it opens: a named pipe in the file's place must not
  // hold the caller up. Truncated only once it has passed.
  const int descriptor =
      open(path.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (descriptor < 0) {
    result.error_number = errno;
    result.refusal = EntryKindRefusal(path);
    return result;
  }
  struct stat entry {};
  if (fstat(descriptor, &entry) != 0 || !S_ISREG(entry.st_mode) || !OwnedByThisUserOrRoot(entry)) {
    result.error_number = EACCES;
    result.refusal = S_ISREG(entry.st_mode) ? path + " belongs to another user" : path + " is not a regular file";
    close(descriptor);
    return result;
  }
  fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  if ((flags & O_TRUNC) != 0 && ftruncate(descriptor, 0) != 0) {
    result.error_number = errno;
    close(descriptor);
    return result;
  }
  result.descriptor = descriptor;
  return result;
}

}  // namespace platform
