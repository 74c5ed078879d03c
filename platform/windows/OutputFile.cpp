/*
 * Writes an output file by first writing a temporary file and then moving it over the target, so
 * the target changes only on success. Open creates the temporary under fresh names from
 * ChooseNames and lists it as pending. Write, WriteAt and WriteText share one error number: the
 * first failure is kept and every later write refuses. Commit flushes, closes and renames the
 * file, and reports that first error. Discard closes and deletes the temporary, and Open and a
 * failed Commit both call it.
 */
#include "platform/OutputFile.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "PendingTemporaries.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// The C error number of the system's error, for WriteFailureText.
int ErrorNumberOf(DWORD error) {
  // Maps Windows error codes to C error numbers; any code not listed becomes EIO.
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
      return ENOENT;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    default:
      return EIO;
  }
}

// Hex digits of the process id, a per-process counter and the low 20 bits of the tick count, so
// names differ between processes and between calls.
std::string UniqueSuffix() {
  static std::atomic<unsigned> counter{0};
  char text[40];
  std::snprintf(text, sizeof text, "%lx%x%lx", GetCurrentProcessId(), counter++, GetTickCount() & 0xFFFFFul);
  return text;
}

std::string FolderText(const fs::path& name) {
  return "cannot write " + name.string() + ": it is a folder, not a file that can be replaced";
}

}  // namespace

// An existing non-folder can be replaced; a missing target needs an existing folder. A bare name
// such as "out.png" checks ".". A parent that exists but is not a folder gives ENOTDIR, and a
// missing one gives ENOENT.
bool OutputFile::CanReplace(const fs::path& target, std::string& error) {
  const DWORD attributes = GetFileAttributesW(fs::path(target).make_preferred().c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return true;
    error = FolderText(target);
    return false;
  }
  // A new file: its folder must be one.
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : fs::path(target.parent_path());
  const DWORD folder_attributes = GetFileAttributesW(fs::path(folder).make_preferred().c_str());
  const bool found = folder_attributes != INVALID_FILE_ATTRIBUTES;
  if (found && (folder_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
  error = WriteFailureText(found ? ENOTDIR : ENOENT, target);
  return false;
}

bool OutputFile::Open(const fs::path& target, std::string& error) {
  // Drops any temporary from an earlier Open before new names are chosen.
  Discard();
  error_number_ = 0;
  ChooseNames(target, UniqueSuffix());
  const DWORD attributes = GetFileAttributesW(target_.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = FolderText(name_);
    return false;
  }
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD failure = 0;
  // CREATE_NEW never reuses an existing file. Only ERROR_FILE_EXISTS retries, with a new suffix,
  // for up to 100 attempts; any other failure stops at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (attempt > 0) ChooseNames(target, UniqueSuffix());
    // Shared, so that libraries writing by name can open it too.
    file = CreateFileW(temporary_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    failure = GetLastError();
    if (file != INVALID_HANDLE_VALUE || failure != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) {
    error = WriteFailureText(ErrorNumberOf(failure), name_);
    temporary_.clear();
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  open_ = true;
  // Stays listed until Commit or Discard removes it.
  AddPendingTemporary(temporary_);
  return true;
}

namespace {

// At `offset`, or at the end of what was written when it is negative.
bool WriteAll(HANDLE file, const char* at, std::size_t size, long long offset, int& error_number) {
  // Writes in chunks of at most 0x40000000 bytes because WriteFile takes a DWORD count. A write of
  // zero bytes counts as a failure so the loop cannot spin.
  while (size > 0) {
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    OVERLAPPED place{};
    place.Offset = static_cast<DWORD>(offset);
    place.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
    // A negative offset passes no OVERLAPPED, so bytes go at the file pointer. Otherwise the
    // offset is split, e.g. 0x100000005 gives Offset 5 and OffsetHigh 1.
    if (!WriteFile(file, at, chunk, &written, offset < 0 ? nullptr : &place) || written == 0) {
      error_number = ErrorNumberOf(GetLastError());
      return false;
    }
    at += written;
    size -= written;
    // Only an explicit offset is advanced here; the file pointer moves by itself.
    if (offset >= 0) offset += written;
  }
  return true;
}

}  // namespace

bool OutputFile::Write(const void* data, std::size_t size) {
  // After the first failure the kept error number makes every later write return false until
  // Commit reports it.
  if (!open_ || error_number_ != 0) return false;
  return WriteAll(reinterpret_cast<HANDLE>(handle_), static_cast<const char*>(data), size, -1, error_number_);
}

bool OutputFile::WriteAt(const void* data, std::size_t size, std::uint64_t offset) {
  if (!open_ || error_number_ != 0) return false;
  return WriteAll(reinterpret_cast<HANDLE>(handle_), static_cast<const char*>(data), size,
                  static_cast<long long>(offset), error_number_);
}

// Writes each '\n' as CR LF, e.g. "a\nb" becomes "a\r\nb". The reserve allows for one line end per
// 16 characters.
bool OutputFile::WriteText(std::string_view text) {
  std::string lines;
  lines.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  return Write(lines.data(), lines.size());
}

bool OutputFile::Commit(std::string& error) {
  if (!open_) {
    error = "cannot write " + name_.string() + ": it was not opened";
    return false;
  }
  // Each step runs only if all earlier ones succeeded, except the close, which always runs so the
  // handle is released; the first error is the one reported.
  if (error_number_ == 0 && !FlushFileBuffers(reinterpret_cast<HANDLE>(handle_))) {
    error_number_ = ErrorNumberOf(GetLastError());
  }
  if (!CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, kNoHandle))) && error_number_ == 0) {
    error_number_ = ErrorNumberOf(GetLastError());
  }
  // Write-through makes the move return only once it has been flushed to disk.
  if (error_number_ == 0 &&
      !MoveFileExW(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error_number_ = ErrorNumberOf(GetLastError());
  }
  if (error_number_ != 0) {
    error = WriteFailureText(error_number_, name_);
    // open_ is still true here, so Discard deletes the temporary.
    Discard();
    return false;
  }
  // After the move the temporary's name no longer exists. Clearing open_ keeps a later Discard
  // from deleting anything.
  RemovePendingTemporary(temporary_);
  open_ = false;
  return true;
}

void OutputFile::Discard() {
  // The handle is reset to kNoHandle and open_ cleared, so calling Discard again does nothing.
  if (handle_ != kNoHandle) CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, kNoHandle)));
  if (open_) {
    DeleteFileW(temporary_.c_str());
    RemovePendingTemporary(temporary_);
  }
  open_ = false;
}

}  // namespace platform
