#pragma once

// tintora-host is a thin program: it reads the command line, answers
// --help and bad arguments, and hands every command to the commands module
// (tintora_host_commands, a shared library beside it) which holds the
// stand-in host and what grades pictures and clips. Loading the picture,
// video and drawing libraries only when a command runs keeps the program's
// start quick.
//
// The module exports one C function, found by name: it reads the same
// arguments again and runs the chosen command, returning the exit status.

#if defined(_WIN32)
#define TINTORA_COMMANDS_EXPORT extern "C" __declspec(dllexport)
#else
#define TINTORA_COMMANDS_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace cli {

inline constexpr const char* kCommandsEntryName = "TintoraHostRunCommand";
using CommandsEntry = int (*)(int argc, const char* const* argv);

}  // namespace cli
