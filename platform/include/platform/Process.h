#pragma once

#include <string>
#include <utility>
#include <vector>

namespace platform {

// A program started to run on its own: it outlives this process, is never
// waited for, and writes its standard output and error to a log file.
struct DetachedProcess {
  std::string executable;                                        // path to the program; no shell is involved
  std::vector<std::string> arguments;                            // after the program name
  std::string working_directory;                                 // empty: this process's own
  std::string output_log;                                        // created anew (truncated) for each start
  std::vector<std::pair<std::string, std::string>> environment;  // added for the child
};

struct SpawnOutcome {
  bool started = false;
  int error_number = 0;  // the system's error when not started
  bool log_opened = false;
  int log_error_number = 0;  // the system's error when the log could not be created
  std::string log_refusal;   // why the log was refused as unsafe, when it was (POSIX)
  long long process_id = 0;
};

// POSIX: posix_spawn in a new session (setsid), standard input inherited,
// standard output and error on the log (or /dev/null when the log cannot be
// created or is refused: a symbolic link, or in a folder other users control,
// checked as the log files of LogFiles.h are), signal mask and dispositions
// reset, the extra variables set in the child's environment only.
// Windows: CreateProcessA with the quoted command line of CommandLineText,
// inherited handles (the log handle is inheritable), the extra variables set
// in this process's environment, which the child inherits.
SpawnOutcome SpawnDetached(const DetachedProcess& process);

// Whether a process with this id is running (POSIX: it can be signalled and,
// when it is a child of this process, has not ended; Windows: it has not
// exited).
bool ProcessIsRunning(long long process_id);
// Asks the process to end: POSIX SIGTERM, which the companion server takes
// as a clean stop; Windows TerminateProcess. False when it could not be
// asked (it is gone, or not this user's).
bool EndProcess(long long process_id);

// The command line of a program and its arguments, quoted the way Windows
// programs split it back: the program always in double quotes, arguments in
// double quotes when they hold a blank or a quote, with backslashes before a
// quote doubled. Used for the Windows start itself and for log lines.
inline std::string CommandLineText(const std::string& executable, const std::vector<std::string>& arguments) {
  std::string line = "\"" + executable + "\"";
  for (const std::string& argument : arguments) {
    line += ' ';
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
      line += argument;
      continue;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (char c : argument) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      // Backslashes count literally unless a quote follows them.
      line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

}  // namespace platform
