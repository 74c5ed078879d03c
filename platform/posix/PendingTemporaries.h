#pragma once

// The temporary outputs that exist right now (OutputFile.h), so that a
// second stop request can remove them from its signal handler
// (StopSignals.h). At most kMaxPendingTemporaries are tracked at once; more
// are still removed by their owners, only not by the handler.

#include <string>

namespace platform {

inline constexpr int kMaxPendingTemporaries = 64;

void AddPendingTemporary(const std::string& path);
void RemovePendingTemporary(const std::string& path);
// Unlinks every tracked temporary; async-signal-safe.
void UnlinkPendingTemporaries();

}  // namespace platform
