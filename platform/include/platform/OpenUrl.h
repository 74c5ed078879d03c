#pragma once

// Opens a web address in the user's browser.
//
// Windows: the shell's "open" verb (ShellExecuteA).
// POSIX: xdg-open, started without a shell with the address as its one
// argument, left to run on its own.
// On POSIX only, TINTORA_URL_OPENER names another program (a path, or a
// name looked for in PATH) that is started the same way instead, so that
// tests and command-line tools see the address without a browser. (The
// Windows library always uses the shell.)

#include <string>

namespace platform {

#ifndef _WIN32
inline constexpr const char* kUrlOpenerVariable = "TINTORA_URL_OPENER";
#endif

// True when the opener could be started; whether a browser shows the page
// is not known.
bool OpenUrl(const std::string& url);

}  // namespace platform
