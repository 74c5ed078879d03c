#pragma once

namespace platform {

// How this system writes paths: the separator the system itself uses, the
// ending of executable files, and the folder programs are installed under.
#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
inline constexpr const char* kExecutableSuffix = ".exe";
inline constexpr const char* kProgramsFolder = "C:\\Program Files";
#else
inline constexpr char kPathSeparator = '/';
inline constexpr const char* kExecutableSuffix = "";
inline constexpr const char* kProgramsFolder = "/opt";
#endif

}  // namespace platform
