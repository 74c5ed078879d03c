#pragma once

// Files the host reads whole (pictures, tables) must be regular files:
// opening a FIFO waits for a writer for ever, and a device never ends.

#include <filesystem>
#include <string>

namespace host {

// True for a regular file (after following symbolic links). Otherwise
// false, with `error` naming the path and what it is instead.
bool IsRegularFile(const std::filesystem::path& path, std::string& error);

}  // namespace host
