/*
 * Reads and writes log files through OpenCheckedFile, so each path passes its folder and file
 * checks before use, and reports each outcome as a LogFileAccess with done, the system's error
 * number and any refusal text. Appending and replacing write the text in full; the readers take
 * either the last part of a file or the whole file up to a limit. Each function opens, uses and
 * closes its own descriptor.
 */
#include "platform/LogFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "CheckedOpen.h"

namespace platform {

namespace {

// Copies only the open's error and refusal; each caller sets done itself.
LogFileAccess AccessOf(const CheckedOpen& file) {
  LogFileAccess access;
  access.error_number = file.error_number;
  access.refusal = file.refusal;
  return access;
}

// Writes all of text to the open file; false with errno when it cannot.
bool WriteAll(int descriptor, std::string_view text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(descriptor, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

LogFileAccess AppendToLogFile(const std::filesystem::path& path, std::string_view text) {
  const CheckedOpen file = OpenCheckedFile(path.string(), O_WRONLY | O_CREAT | O_APPEND);
  LogFileAccess access = AccessOf(file);
  if (file.descriptor < 0) return access;
  // One write per line: lines of other processes appending at the same
  // time do not land inside it.
  std::string line(text);
  line += '\n';
  access.done = WriteAll(file.descriptor, line);
  if (!access.done) access.error_number = errno;
  close(file.descriptor);
  return access;
}

LogFileAccess ReplaceFileText(const std::filesystem::path& path, std::string_view text) {
  const CheckedOpen file = OpenCheckedFile(path.string(), O_WRONLY | O_CREAT | O_TRUNC);
  LogFileAccess access = AccessOf(file);
  if (file.descriptor < 0) return access;
  access.done = WriteAll(file.descriptor, text);
  if (!access.done) access.error_number = errno;
  // A failed close can be the first report of a failed write, so it turns done false, but only
  // when nothing failed before, keeping the first error.
  if (close(file.descriptor) != 0 && access.done) {
    access.done = false;
    access.error_number = errno;
  }
  return access;
}

std::string SharedFolderRefusal(const std::filesystem::path& folder) { return FolderRefusal(folder.string()); }

LogFileEnd ReadLogFileEnd(const std::filesystem::path& path, std::size_t max_chars) {
  const CheckedOpen file = OpenCheckedFile(path.string(), O_RDONLY);
  LogFileEnd end{AccessOf(file), {}};
  if (file.descriptor < 0) return end;
  struct stat entry {};
  if (fstat(file.descriptor, &entry) == 0) {
    const auto size = static_cast<std::uint64_t>(entry.st_size);
    // Only the last min(size, max_chars) bytes are read: a 10-byte file with max_chars 4 is read
    // from offset 6, one of 3 bytes from offset 0.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, max_chars));
    end.text.resize(wanted);
    std::size_t got = 0;
    while (got < wanted) {
      const ssize_t n = pread(file.descriptor, end.text.data() + got, wanted - got,
                              static_cast<off_t>(size - wanted + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // A file that shrinks during the read ends early; the text is cut to what arrived and done
    // stays false.
    end.text.resize(got);
    end.access.done = got == wanted;
  }
  if (!end.access.done) end.access.error_number = errno;
  close(file.descriptor);
  return end;
}

LogFileContent ReadWholeLogFile(const std::filesystem::path& path, std::size_t max_bytes) {
  const CheckedOpen file = OpenCheckedFile(path.string(), O_RDONLY);
  LogFileContent content{AccessOf(file), {}};
  if (file.descriptor < 0) return content;
  struct stat entry {};
  if (fstat(file.descriptor, &entry) != 0) {
    content.access.error_number = errno;
  } else if (static_cast<std::uint64_t>(entry.st_size) > max_bytes) {
    // A file over the limit is refused with this text and not read at all, so callers never get
    // part of it.
    content.access.refusal = path.string() + " is larger than " + std::to_string(max_bytes) + " bytes";
  } else {
    content.bytes.resize(static_cast<std::size_t>(entry.st_size));
    std::size_t got = 0;
    while (got < content.bytes.size()) {
      const ssize_t n = read(file.descriptor, content.bytes.data() + got, content.bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    content.access.done = got == content.bytes.size();
    if (!content.access.done) {
      // EIO is used when errno is zero, as after an early end of file; the partial bytes are
      // cleared so the content is all or nothing.
      content.access.error_number = errno != 0 ? errno : EIO;
      content.bytes.clear();
    }
  }
  close(file.descriptor);
  return content;
}

}  // namespace platform
