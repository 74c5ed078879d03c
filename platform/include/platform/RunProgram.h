#pragma once

// Programs run to completion for their answer: started without a shell,
// waited for, their standard output captured. Programs that go on running
// on their own are started with SpawnDetached (Process.h).

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ProgramOutcome {
  bool started = false;
  int error_number = 0;  // the system's error when the program could not be started
  bool exited = false;   // it ended by itself (POSIX: not killed by a signal)
  int exit_code = -1;    // its exit status when it exited
  std::string output;    // everything it wrote on its standard output
};

// Runs `program` with `arguments` (after the program name) and waits for it.
// A program name without a separator is looked for in the folders of PATH.
// Standard input is empty (POSIX: /dev/null; Windows: this process's own),
// standard error is this process's own.
ProgramOutcome RunProgram(const std::string& program, const std::vector<std::string>& arguments);

// The path of an executable file named `name` in one of the folders of PATH
// (Windows: the system's program search, adding ".exe"), or nothing. A name
// holding a separator is taken as a path and checked as it is.
std::optional<std::string> FindProgram(const std::string& name);

}  // namespace platform
