#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// A fault that is about to end the process.
struct FatalFault {
  std::uint32_t code = 0;         // the signal number here, the exception code on Windows
  const void* address = nullptr;  // the faulting instruction
};

// Runs on the crashing thread, inside a signal handler or the unhandled-
// exception filter: it may only do async-signal-safe work (no allocation,
// no locks, no stdio).
using FatalFaultHandler = void (*)(const FatalFault& fault);

// Routes the process's fatal faults to handler first: on POSIX the signals
// SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT, handled on an alternate
// stack; on Windows every unhandled exception. Once handler returns, the
// fault goes on to whatever handled it before (the system's default action
// when nothing did), so the host's own crash handling still runs.
void InstallFatalFaultHandler(FatalFaultHandler handler);

// Gives the faults back to their previous handlers; used before the code of
// the installed handler is unloaded.
void RemoveFatalFaultHandler();

// Per-machine folder for crash reports.
std::string DefaultCrashFolder();

// Per-user folder for the crash reports of library_name.
std::string PerUserCrashFolder(const std::string& library_name);

// Seconds since 1970-01-01 UTC; safe inside a fault handler.
std::int64_t FaultTimeSeconds();

// Creates the file at path anew, replacing an older one, and writes data.
// Safe inside a fault handler. A link at path is not followed: the write
// then fails instead of landing in whatever file the link names. On POSIX
// anything but a regular file of this user or root is left untouched too;
// the folder is not checked here (see SharedFolderRefusal in LogFiles.h).
bool WriteReportFile(const char* path, const char* data, std::size_t size);

}  // namespace platform
