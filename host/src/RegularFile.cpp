/*
 * Checks that a path names a regular file and otherwise builds an error saying what it is instead.
 */
#include "host/RegularFile.h"

namespace host {

namespace {

const char* KindName(std::filesystem::file_type type) {
  switch (type) {
    case std::filesystem::file_type::not_found:
      return "does not exist";
    case std::filesystem::file_type::directory:
      return "is a folder, not a file";
    case std::filesystem::file_type::fifo:
      return "is a named pipe, not a file";
    case std::filesystem::file_type::character:
    case std::filesystem::file_type::block:
      return "is a device, not a file";
    case std::filesystem::file_type::socket:
      return "is a socket, not a file";
    default:
      return "is not a regular file";
  }
}

}  // namespace

bool IsRegularFile(const std::filesystem::path& path, std::string& error) {
  std::error_code code;
  // status follows symbolic links, so a link to a regular file passes.
  const std::filesystem::file_status status = std::filesystem::status(path, code);
  if (status.type() == std::filesystem::file_type::regular) return true;
  error = path.string() + " " +
          (code && status.type() != std::filesystem::file_type::not_found
               ? "cannot be examined: " + code.message()
               : std::string(KindName(status.type())));
  return false;
}

}  // namespace host
