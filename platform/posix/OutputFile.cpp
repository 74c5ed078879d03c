/*
 * Writes an output through a temporary file, so the target changes only when Commit renames the
 * finished temporary over it. Open creates a uniquely named temporary and registers it for removal
 * by a stop signal; Write and WriteAt fill it until the first error, which error_number_ keeps;
 * Commit syncs, closes and renames it, and Discard closes and removes it. Open comes first, and
 * Open itself and a failed Commit both call Discard.
 */
#include "platform/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

#include "PendingTemporaries.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// Names the kind of a non-regular file for error text; a symbolic link never reaches here because
// stat follows it.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// A name no other writer picks: the process, a counter and the clock.
std::string UniqueSuffix() {
  static std::atomic<unsigned> counter{0};
  const auto now = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  char text[40];
  // At most 8 + 8 + 5 hex digits, since the clock is masked to its low 20 bits, so 40 bytes always
  // hold it.
  std::snprintf(text, sizeof text, "%x%x%llx", static_cast<unsigned>(getpid()), counter++, now & 0xFFFFFu);
  return text;
}

// At `offset`, or at the end of what was written when it is negative.
bool WriteAll(int descriptor, const char* data, std::size_t size, off_t offset, int& error_number) {
  while (size > 0) {
    // write moves the file position and pwrite does not, so WriteAt leaves where later Write calls
    // land unchanged.
    const ssize_t written = offset < 0 ? write(descriptor, data, size) : pwrite(descriptor, data, size, offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      error_number = errno;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
    if (offset >= 0) offset += written;
  }
  return true;
}

std::string NotReplaceableText(const fs::path& name, mode_t mode) {
  return "cannot write " + name.string() + ": it is " + KindOf(mode) + ", not a file that can be replaced";
}

}  // namespace

bool OutputFile::CanReplace(const fs::path& target, std::string& error) {
  struct stat existing {};
  if (stat(target.c_str(), &existing) == 0) {
    if (S_ISREG(existing.st_mode)) return true;
    error = NotReplaceableText(target, existing.st_mode);
    return false;
  }
  if (errno == ENOENT) {
    // A new file: its folder must be one.
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const bool found = stat(folder.c_str(), &existing) == 0;
    if (found && S_ISDIR(existing.st_mode)) return true;
    error = WriteFailureText(found ? ENOTDIR : errno, target);
    return false;
  }
  error = WriteFailureText(errno, target);
  return false;
}

bool OutputFile::Open(const fs::path& target, std::string& error) {
  Discard();
  error_number_ = 0;
  ChooseNames(target, UniqueSuffix());
  struct stat existing {};
  const bool exists = stat(target_.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    error = NotReplaceableText(name_, existing.st_mode);
    return false;
  }
  int descriptor = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  // Up to 100 further names are tried while the chosen one is taken; any other error stops at
  // once.
  for (int attempt = 0; descriptor < 0 && errno == EEXIST && attempt < 100; ++attempt) {
    ChooseNames(target, UniqueSuffix());
    descriptor = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  }
  if (descriptor < 0) {
    error = WriteFailureText(errno, name_);
    temporary_.clear();
    return false;
  }
  // A replaced file keeps its permissions; a new one gets 0666 less the umask.
  if (exists) fchmod(descriptor, existing.st_mode & 07777);
  handle_ = descriptor;
  open_ = true;
  // Tracked from here until Commit or Discard removes it, so a second stop request can unlink it.
  AddPendingTemporary(temporary_.string());
  return true;
}

bool OutputFile::Write(const void* data, std::size_t size) {
  // After the first failure every write is refused, so the error kept is the first one and Commit
  // reports it.
  if (!open_ || error_number_ != 0) return false;
  return WriteAll(static_cast<int>(handle_), static_cast<const char*>(data), size, -1, error_number_);
}

bool OutputFile::WriteAt(const void* data, std::size_t size, std::uint64_t offset) {
  if (!open_ || error_number_ != 0) return false;
  return WriteAll(static_cast<int>(handle_), static_cast<const char*>(data), size, static_cast<off_t>(offset),
                  error_number_);
}

bool OutputFile::WriteText(std::string_view text) { return Write(text.data(), text.size()); }

bool OutputFile::Commit(std::string& error) {
  if (!open_) {
    error = "cannot write " + name_.string() + ": it was not opened";
    return false;
  }
  // Some file systems report a full disk only when the data reaches it.
  const int descriptor = static_cast<int>(std::exchange(handle_, kNoHandle));
  if (error_number_ == 0 && fsync(descriptor) != 0 && errno != EINVAL && errno != EROFS) error_number_ = errno;
  // handle_ is already cleared, so Discard will not close this descriptor again whatever close
  // returns.
  if (close(descriptor) != 0 && error_number_ == 0 && errno != EINTR) error_number_ = errno;
  // The rename runs only when syncing and closing succeeded, so a partly written temporary never
  // replaces the target.
  if (error_number_ == 0 && rename(temporary_.c_str(), target_.c_str()) != 0) error_number_ = errno;
  if (error_number_ != 0) {
    error = WriteFailureText(error_number_, name_);
    Discard();
    return false;
  }
  RemovePendingTemporary(temporary_.string());
  // open_ goes false before the folder sync, so a later Discard leaves the renamed target alone.
  open_ = false;
  // The rename itself reaches the disk with the folder.
  const int folder = open(target_.parent_path().empty() ? "." : target_.parent_path().c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return true;
}

void OutputFile::Discard() {
  if (handle_ != kNoHandle) close(static_cast<int>(std::exchange(handle_, kNoHandle)));
  if (open_) {
    unlink(temporary_.c_str());
    RemovePendingTemporary(temporary_.string());
  }
  open_ = false;
}

}  // namespace platform
