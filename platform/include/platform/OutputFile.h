#pragma once

// Writing a user's file whole or not at all. Every output is written under
// a temporary name beside its target (in the same folder, so that it lies on
// the same disk), every write, the flush to the disk and the close are
// checked, and only a complete file is renamed over the target. Until then,
// and whenever writing fails or the output is dropped, a file that was at
// the target stays as it was, and the temporary is removed.
//
//   platform::OutputFile cube;
//   if (!cube.Open("look.cube", error)) return Fail(error);
//   cube.WriteText(text);                    // or a library writes TemporaryPath()
//   if (!cube.Commit(error)) return Fail(error);   // error: "no space left on the disk writing look.cube"
//
// Libraries that write by file name (image and clip writers) are given
// TemporaryPath(): it keeps the target's extension, which they read the
// format from. The file they leave is flushed and renamed by Commit.
//
// A target that exists must be a regular file (a folder, a device such as
// /dev/full or a pipe cannot be replaced by a rename and is refused). A
// target that is a symbolic link keeps being one: the file it points to is
// replaced. A replaced file keeps its permissions.
//
// POSIX: the temporary is a hidden file (".<name>~partial-XXXXXX.<ext>")
// created exclusively; SIGXFSZ should be ignored (StopSignals.h does) so
// that a file past the size limit fails with EFBIG instead of killing the
// process. Windows: CreateFileW with CREATE_NEW, FlushFileBuffers, then
// MoveFileExW with MOVEFILE_REPLACE_EXISTING.
//
// While a temporary exists its name is known to StopSignals.h, which
// removes it when the process is stopped before it can clean up itself.
// One OutputFile is used by one thread at a time.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace platform {

// The sentence for a failed write of `file` from the C error number
// (ENOSPC, EFBIG, EACCES, ... as the C library and FFmpeg report them):
// ENOSPC gives "no space left on the disk writing <file>".
inline std::string WriteFailureText(int error_number, const std::filesystem::path& file) {
  const std::string name = file.string();
  switch (static_cast<std::errc>(error_number)) {
    case std::errc::no_space_on_device:
      return "no space left on the disk writing " + name;
    case std::errc::file_too_large:
      return "the file grew past the largest file size this process may write (file size limit) writing " + name;
    case std::errc::read_only_file_system:
      return "the disk is read-only: cannot write " + name;
    case std::errc::permission_denied:
    case std::errc::operation_not_permitted:
      return "no permission to write " + name;
    case std::errc::io_error:
      return "the disk reported an input/output error writing " + name;
    case std::errc::no_such_file_or_directory:
      return "the folder of " + name + " does not exist";
    case std::errc::not_a_directory:
      return "the folder of " + name + " is not a folder";
    case std::errc::filename_too_long:
      return "the name is too long: " + name;
    default:
      break;
  }
#ifdef EDQUOT
  if (error_number == EDQUOT) return "the disk quota is used up writing " + name;
#endif
  return "cannot write " + name + ": " + std::generic_category().message(error_number);
}

class OutputFile {
 public:
  OutputFile() = default;
  // Drops an output that was not committed: the temporary is removed.
  ~OutputFile() { Discard(); }
  OutputFile(OutputFile&& other) noexcept { MoveFrom(other); }
  OutputFile& operator=(OutputFile&& other) noexcept {
    if (this != &other) {
      Discard();
      MoveFrom(other);
    }
    return *this;
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the empty temporary for `target`. False, with the reason in
  // `error`, when the target cannot be replaced (it is not a regular file)
  // or no file can be created in its folder.
  bool Open(const std::filesystem::path& target, std::string& error);

  // Whether Open could replace `target`, checked before long work that
  // ends in writing it: false, with Open's reason, when the target is a
  // folder (or another thing that is not a regular file) or its folder is
  // missing or is a file. Nothing is created.
  static bool CanReplace(const std::filesystem::path& target, std::string& error);

  // Appends bytes. After the first failure every later write fails too and
  // Commit reports the first reason.
  bool Write(const void* data, std::size_t size);
  // Appends text whose lines end with '\n'; on Windows each becomes CR LF,
  // as in the system's text files.
  bool WriteText(std::string_view text);
  // Writes bytes at `offset` from the start, for writers that seek back
  // (image formats that fill in a header or an index at the end). Fails the
  // same way as Write.
  bool WriteAt(const void* data, std::size_t size, std::uint64_t offset);

  // Flushes the temporary to the disk, closes it and renames it over the
  // target. On any failure the temporary is removed, the target left as it
  // was, and `error` says what happened in the user's words.
  bool Commit(std::string& error);
  // Removes the temporary (nothing when committed or never opened).
  void Discard();

  // The name the output is written under until Commit.
  const std::filesystem::path& TemporaryPath() const { return temporary_; }
  // The file replaced by Commit (a symbolic link's target is resolved).
  const std::filesystem::path& Target() const { return target_; }
  // The name the caller gave, used in every message.
  const std::filesystem::path& Name() const { return name_; }
  bool IsOpen() const { return open_; }
  // The C error number of the first failed write (0 while none failed).
  int ErrorNumber() const { return error_number_; }

 private:
  static constexpr std::intptr_t kNoHandle = -1;

  void MoveFrom(OutputFile& other) noexcept {
    name_ = std::move(other.name_);
    target_ = std::move(other.target_);
    temporary_ = std::move(other.temporary_);
    open_ = std::exchange(other.open_, false);
    error_number_ = other.error_number_;
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  // Where Open puts the temporary and what Commit replaces.
  void ChooseNames(const std::filesystem::path& target, const std::string& unique);

  std::filesystem::path name_, target_, temporary_;
  bool open_ = false;
  int error_number_ = 0;
  std::intptr_t handle_ = kNoHandle;  // the descriptor (POSIX) or HANDLE (Windows) of the temporary
};

// The temporary's name keeps the target's extension, which libraries read
// the format from; a symbolic link's target is what a rename must replace,
// so that the link keeps pointing at the output.
inline void OutputFile::ChooseNames(const std::filesystem::path& target, const std::string& unique) {
  name_ = target;
  target_ = std::filesystem::path(target).make_preferred();
  std::error_code code;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(target_, code))) {
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(target_, code);
    if (!code) target_ = resolved;
  }
  // Built by appending: GCC 12 at -O3 takes a chain of + for an overlapping
  // copy (a -Wrestrict false alarm) and -Werror stops the build.
  std::string name = ".";
  name.append(target_.stem().string()).append("~partial-").append(unique).append(target_.extension().string());
  temporary_ = target_.parent_path() / name;
}

}  // namespace platform
