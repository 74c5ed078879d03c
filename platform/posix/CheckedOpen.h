#pragma once

// Opening files of this user in folders that other users may share; see
// platform/LogFiles.h for the rules. Used by the log files and by the log
// of a detached process.

#include <string>

namespace platform {

struct CheckedOpen {
  int descriptor = -1;   // open, close-on-exec, blocking; -1 when not opened
  int error_number = 0;  // the system's error when not opened
  std::string refusal;   // why the file was refused, when it was
};

// Opens path with flags (O_RDONLY, or O_WRONLY with O_CREAT and O_APPEND or
// O_TRUNC; new files get mode 0644 before the umask) after checking its
// folders; a symbolic link, or anything but a regular file, is refused.
CheckedOpen OpenCheckedFile(const std::string& path, int flags);

// Why the folders leading to a file in folder are unsafe for it, or empty.
// A folder that does not exist is not refused: opening in it fails anyway.
std::string FolderRefusal(const std::string& folder);

}  // namespace platform
