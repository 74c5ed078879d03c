#include "platform/LogFiles.h"

#include <share.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

namespace {

// Lets other processes and handles read and write the file meanwhile.
std::FILE* OpenShared(const std::filesystem::path& path, const wchar_t* mode) {
  return _wfsopen(path.c_str(), mode, _SH_DENYNO);
}

// CR LF as one '\n', the way a text-mode read gives it.
std::string TextOf(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text += bytes[i];
  }
  return text;
}

// The path for a message, in UTF-8 whatever the code page.
std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The size of an open file, or -1 when it cannot be told.
__int64 SizeOf(std::FILE* file) { return _fseeki64(file, 0, SEEK_END) == 0 ? _ftelli64(file) : -1; }

// Fills `bytes` (its size says how many) from `offset` on; false when they
// cannot all be read.
bool ReadAt(std::FILE* file, __int64 offset, std::string& bytes) {
  return _fseeki64(file, offset, SEEK_SET) == 0 && std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

// Opens the file for reading its bytes and hands it with its size to
// `read`, which sets `access` done; a file that cannot be opened or sized,
// or read, leaves the system's error in `access`. Binary: a text-mode
// stream cannot be walked back byte by byte, since its positions count the
// CR of every CR LF.
template <typename Read>
void ReadOpenFile(const std::filesystem::path& path, LogFileAccess& access, Read read) {
  std::FILE* file = OpenShared(path, L"rb");
  if (file == nullptr) {
    access.error_number = errno;
    return;
  }
  const __int64 size = SizeOf(file);
  if (size >= 0) read(file, size);
  if (!access.done && access.refusal.empty()) access.error_number = errno;
  std::fclose(file);
}

}  // namespace

LogFileAccess AppendToLogFile(const std::filesystem::path& path, std::string_view text) {
  LogFileAccess access;
  // Text mode: every '\n' is written as CR LF.
  std::FILE* file = OpenShared(path, L"at");
  if (file == nullptr) {
    access.error_number = errno;
    return access;
  }
  std::string line(text);
  line += '\n';
  access.done = std::fwrite(line.data(), 1, line.size(), file) == line.size();
  if (std::fclose(file) != 0) access.done = false;
  if (!access.done) access.error_number = errno;
  return access;
}

LogFileEnd ReadLogFileEnd(const std::filesystem::path& path, std::size_t max_chars) {
  LogFileEnd end;
  // Each character of text is at most two bytes (CR LF).
  const std::uint64_t max_bytes = max_chars > SIZE_MAX / 2 ? SIZE_MAX : std::uint64_t{max_chars} * 2;
  ReadOpenFile(path, end.access, [&](std::FILE* file, __int64 size) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(size), max_bytes));
    std::string bytes(wanted, '\0');
    if (ReadAt(file, size - static_cast<__int64>(wanted), bytes)) {
      end.text = TextOf(bytes);
      if (end.text.size() > max_chars) end.text.erase(0, end.text.size() - max_chars);
      end.access.done = true;
    }
  });
  return end;
}

LogFileContent ReadWholeLogFile(const std::filesystem::path& path, std::size_t max_bytes) {
  LogFileContent content;
  ReadOpenFile(path, content.access, [&](std::FILE* file, __int64 size) {
    if (static_cast<std::uint64_t>(size) > max_bytes) {
      content.access.refusal = PathText(path) + " is larger than " + std::to_string(max_bytes) + " bytes";
      return;
    }
    content.bytes.resize(static_cast<std::size_t>(size));
    content.access.done = ReadAt(file, 0, content.bytes);
    if (!content.access.done) content.bytes.clear();
  });
  return content;
}

LogFileAccess ReplaceFileText(const std::filesystem::path& path, std::string_view text) {
  LogFileAccess access;
  // A reparse point at path is opened as itself, not followed.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    access.error_number = EACCES;
    return access;
  }
  std::size_t written = 0;
  while (written < text.size()) {
    const std::size_t left = text.size() - written;
    const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD n = 0;
    if (!WriteFile(file, text.data() + written, chunk, &n, nullptr) || n == 0) break;
    written += n;
  }
  access.done = CloseHandle(file) && written == text.size();
  if (!access.done) access.error_number = EIO;
  return access;
}

std::string SharedFolderRefusal(const std::filesystem::path&) { return {}; }

}  // namespace platform
