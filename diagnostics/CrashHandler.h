#pragma once

#include "platform/FatalFaults.h"

#include <cstddef>
#include <string>

// The crash path: what runs while the process dies. It writes the pending
// report that the next start picks up (CrashReport.h).
namespace crash {

inline constexpr std::size_t kReportCapacity = 8192;
inline constexpr std::size_t kPathCapacity = 512;
inline constexpr std::size_t kMaxFrames = 64;

enum class Installation {
  installed,      // the handlers now write reports to the pending path
  kept_first,     // installed already: the first installation stays, unchanged
  path_too_long,  // the pending path does not fit its buffer: nothing installed
};

// Installs, once per process, the handlers that write a report to
// pending_path when the process crashes or terminates. The crash path
// cannot allocate, so the path is copied into a buffer of kPathCapacity
// characters at installation; a longer path (cut, it would name another
// file) installs nothing.
Installation InstallCrashHandlers(const std::string& pending_path);

bool CrashHandlersInstalled();

// The pending path of the installation; empty before it.
std::string InstalledPendingPath();

// Hands faults and termination back to their previous handlers. Runs by
// itself when the code holding the handlers is unloaded.
void RemoveCrashHandlers();

// The two report forms, written into buffer as at most capacity - 1
// characters and a terminating zero; returns the length. Both use only
// async-signal-safe calls and copy text by hand.
std::size_t ComposeExceptionReport(char* buffer, std::size_t capacity, const platform::FatalFault& fault);
std::size_t ComposeTerminationReport(char* buffer, std::size_t capacity, const char* message);

}  // namespace crash
