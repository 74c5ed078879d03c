#pragma once

// Whether a standard stream is a terminal a person watches (progress is
// drawn there) rather than a file or a pipe.

namespace platform {

enum class StandardStream {
  Output,
  Error
};

bool IsTerminal(StandardStream stream);

}  // namespace platform
