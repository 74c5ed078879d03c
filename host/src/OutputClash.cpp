#include "host/OutputClash.h"

#include <map>
#include <optional>
#include <utility>

#include "platform/FileIdentity.h"

namespace host {

namespace {

namespace fs = std::filesystem;

using IdentityKey = std::pair<std::uint64_t, std::uint64_t>;

std::string Named(const RunFile& file) { return file.role + " " + file.path.string(); }

// The name an output that does not exist yet will have: absolute, with the
// folders' links, "." and ".." resolved.
fs::path Resolved(const fs::path& path) {
  std::error_code code;
  const fs::path absolute = fs::absolute(path, code).lexically_normal();
  const fs::path resolved = fs::weakly_canonical(absolute, code);
  return code ? absolute : resolved;
}

// What tells files apart: the identity of one that exists, else its name.
struct FileKey {
  std::optional<IdentityKey> identity;
  fs::path name;
};

FileKey KeyOf(const fs::path& path) {
  if (const std::optional<platform::FileIdentity> identity = platform::IdentityOf(path)) {
    return {IdentityKey{identity->volume, identity->index}, {}};
  }
  return {std::nullopt, Resolved(path)};
}

}  // namespace

std::string FindOutputClash(const std::vector<RunFile>& inputs, const std::vector<RunFile>& outputs) {
  // Folders of frames make long lists: every file is examined once.
  std::map<IdentityKey, const RunFile*> read;
  for (const RunFile& input : inputs) {
    if (const std::optional<IdentityKey> identity = KeyOf(input.path).identity) read.emplace(*identity, &input);
  }
  std::map<IdentityKey, const RunFile*> written_files;
  std::map<fs::path, const RunFile*> written_names;
  for (const RunFile& output : outputs) {
    const FileKey key = KeyOf(output.path);
    if (key.identity) {
      if (const auto input = read.find(*key.identity); input != read.end()) {
        return Named(output) + " is the same file as " + Named(*input->second) +
               ": an output may not overwrite an input; nothing was written";
      }
    }
    const RunFile* earlier = key.identity ? written_files.emplace(*key.identity, &output).first->second
                                          : written_names.emplace(key.name, &output).first->second;
    if (earlier != &output) {
      return Named(output) + " is the same file as " + Named(*earlier) +
             ": two outputs may not share a file; nothing was written";
    }
  }
  return {};
}

}  // namespace host
