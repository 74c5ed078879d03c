#pragma once

// The path of the program this process runs (the host application), as the
// system reports it.

#include <string>

namespace platform {

// POSIX: the target of /proc/self/exe. Windows: GetModuleFileNameA of the
// process, at most MAX_PATH (260) characters. Empty when it cannot be read.
std::string HostExecutablePath();

}  // namespace platform
