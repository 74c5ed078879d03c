#pragma once

// Log files, which may lie in a folder that other users share (the
// temporary folder). Every line opens, writes and closes the file, so
// nothing logged is lost when the process dies afterwards.
//
// POSIX: a log file is opened only where no other user can have planted or
// swapped it, the way programs treat /tmp. It is refused when
//   - it is a symbolic link (it is opened with O_NOFOLLOW), or anything but
//     a regular file;
//   - its folder belongs to another user than this one (or root), or other
//     users may write into it;
//   - a folder above it belongs to another user than this one or root, or
//     other users may write into it without the sticky bit that keeps them
//     from renaming what is not theirs (/tmp itself passes).
// A group-writable folder passes when the group is this process's own.
// Windows: the folders are the user's own; nothing is refused.

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// What happened to one access. A refused file is not touched at all.
struct LogFileAccess {
  bool done = false;
  int error_number = 0;  // the system's error when not done
  std::string refusal;   // why the file was refused, when it was; else empty
};

// Appends text and one end of line (CR LF on Windows, where the file is
// written in text mode; a line feed inside text becomes CR LF there too).
// The file is created when missing; other processes may read and write it
// meanwhile.
LogFileAccess AppendToLogFile(const std::filesystem::path& path, std::string_view text);

struct LogFileEnd {
  LogFileAccess access;
  std::string text;  // the last characters of the file, at most the number asked for
};

// The end of the file as text: at most max_chars characters, each end of
// line one '\n' (Windows reads the bytes as they are and turns CR LF into
// '\n', so counting from the end is exact). A missing file is not done,
// with its error.
LogFileEnd ReadLogFileEnd(const std::filesystem::path& path, std::size_t max_chars);

struct LogFileContent {
  LogFileAccess access;
  std::string bytes;  // the whole file as it is, when done
};

// The whole file, bytes as they are, under the same rules: a refused file
// is not read. A file of more than max_bytes is refused too (it is not one
// this program wrote). A missing file is not done, with its error.
LogFileContent ReadWholeLogFile(const std::filesystem::path& path, std::size_t max_bytes);

// Makes text, bytes as they are, the whole content of the file, creating it
// when missing. The same rules decide whether the file may be opened: a
// refused file keeps its content.
LogFileAccess ReplaceFileText(const std::filesystem::path& path, std::string_view text);

// Why a file in folder would be refused for the folders leading to it, or
// empty. For files written where no check can run (while the process dies),
// their folder is checked beforehand. Always empty on Windows.
std::string SharedFolderRefusal(const std::filesystem::path& folder);

}  // namespace platform
