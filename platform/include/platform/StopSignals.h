#pragma once

// Requests to stop the process from outside (Ctrl-C, a termination
// request), turned into a flag that long work checks between its steps, so
// that it ends the way a failure does: outputs not yet complete are dropped
// (OutputFile.h), helpers it started are stopped, and the process exits
// with 128 + the signal (130 for Ctrl-C, 143 for a termination request).
//
// The first request only sets the flag. A second one, for work stuck in a
// step that does not check it, removes every temporary output that still
// exists and ends the process at once with the same status. While a step
// runs that is known not to check it (StopEndsAtOnce), the first request
// does the same.
//
// POSIX: SIGINT, SIGTERM and SIGHUP (the terminal closed, counted as
// SIGTERM) through sigaction; SIGXFSZ is ignored, so that a write past the
// file size limit fails with EFBIG and is reported as a failed write, and
// SIGPIPE, so that a closed standard output fails its lines and the work
// goes on. Windows: SetConsoleCtrlHandler; Ctrl-C counts as SIGINT,
// Ctrl-Break and closing the console as SIGTERM.

#include <string>

namespace platform {

inline constexpr int kInterruptSignal = 2;   // SIGINT
inline constexpr int kTerminateSignal = 15;  // SIGTERM

// Installs the handlers (once per process; later calls do nothing).
void CatchStopSignals();
// The signal that asked the process to stop, or 0 while none did.
int StopRequested();
// The exit status of a process stopped by `signal`.
inline int StopExitStatus(int signal) { return 128 + signal; }

// A helper process that a second request ends too (POSIX SIGTERM, Windows
// TerminateProcess): the one whose id `pid_file` holds (decimal text) when
// the request comes, unless that is `spared` (one that ran before this
// process needed it). An empty path clears it. The file is read in the
// handler itself, so a helper started after this call is found too.
void EndAtSecondStop(const std::string& pid_file, long long spared);

// For its lifetime, a step that cannot check the flag (a wait inside code
// that is not ours) runs: the first request ends the process at once as a
// second one does, after writing the farewell for its signal and a line end
// to standard error. A request that came before is left to the caller,
// who checks the flag once the section is open. Sections do not nest.
class StopEndsAtOnce {
 public:
  StopEndsAtOnce(const std::string& farewell_to_interrupt, const std::string& farewell_to_terminate);
  ~StopEndsAtOnce();
  StopEndsAtOnce(const StopEndsAtOnce&) = delete;
  StopEndsAtOnce& operator=(const StopEndsAtOnce&) = delete;
};

}  // namespace platform
