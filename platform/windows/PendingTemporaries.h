#pragma once

// The temporary outputs that exist right now (OutputFile.h), so that a
// second stop request can remove them from the console handler
// (StopSignals.h).

#include <filesystem>

namespace platform {

void AddPendingTemporary(const std::filesystem::path& path);
void RemovePendingTemporary(const std::filesystem::path& path);
void DeletePendingTemporaries();

}  // namespace platform
