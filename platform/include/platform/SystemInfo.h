#pragma once

#include <string>

namespace platform {

// The operating system as analytics name it: "Linux x86_64 6.1.0-18-amd64"
// here, "Windows x64 10.0.22631" on Windows; without the version part when
// the system does not report one.
std::string OperatingSystemDescription();

// Full path of the running process's executable; empty when unknown.
std::string ExecutablePath();

}  // namespace platform
