/*
 * Make records the outermost folder it had to create, and the destructor removes that tree only
 * while it holds nothing but folders.
 */
#include "OutputFolder.h"

#include <system_error>

namespace cli {

namespace fs = std::filesystem;

namespace {

// True when nothing but folders lies under `folder`.
bool HoldsNoFile(const fs::path& folder) {
  std::error_code code;
  for (fs::recursive_directory_iterator entry(folder, code), end; !code && entry != end; entry.increment(code)) {
    if (!entry->is_directory(code)) return false;
  }
  return !code;
}

}  // namespace

bool OutputFolder::Make(const fs::path& folder) {
  std::error_code code;
  fs::path outermost_missing;
  // Walks upward while paths are missing. For "out/a/b" where only "out" exists, this ends at
  // "out/a". A root is its own parent, which stops the loop.
  for (fs::path path = folder; !path.empty() && !fs::exists(path, code); path = path.parent_path()) {
    outermost_missing = path;
    if (path == path.parent_path()) break;
  }
  fs::create_directories(folder, code);
  if (code || !fs::is_directory(folder, code)) return false;
  // Set only after creation succeeded, so a failed Make leaves nothing for the destructor to
  // remove.
  first_made_ = outermost_missing;
  return true;
}

OutputFolder::~OutputFolder() {
  if (first_made_.empty() || !HoldsNoFile(first_made_)) return;
  std::error_code code;
  fs::remove_all(first_made_, code);
}

}  // namespace cli
