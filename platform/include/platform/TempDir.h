#pragma once

#include <optional>
#include <string>

namespace platform {

// The user's temporary folder as the system reports it, ending with a
// separator; nothing when the system cannot report one (or, on Windows, when
// it does not fit in MAX_PATH). POSIX: $TMPDIR when set and not empty, else
// "/tmp/".
std::optional<std::string> UserTempFolder();

}  // namespace platform
