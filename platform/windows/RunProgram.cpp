/*
 * Runs a program to its end and collects what it writes to standard output through a pipe. Its
 * standard error passes straight through to this process's own. The result reports the exit code.
 */
#include "platform/RunProgram.h"

#include <windows.h>

#include "platform/Process.h"

namespace platform {

namespace {

// Closes a handle once.
struct OwnedHandle {
  // Null or INVALID_HANDLE_VALUE means there is nothing to close.
  HANDLE handle = nullptr;
  ~OwnedHandle() { Close(); }
  void Close() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    // Reset so that the destructor, after an explicit Close, does not close the handle a second
    // time.
    handle = nullptr;
  }
};

}  // namespace

ProgramOutcome RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
  ProgramOutcome outcome;

  // The child writes into an inheritable pipe end; this process keeps the
  // reading end to itself.
  SECURITY_ATTRIBUTES inheritable{};
  inheritable.nLength = sizeof inheritable;
  inheritable.bInheritHandle = TRUE;
  OwnedHandle read_end;
  OwnedHandle write_end;
  if (!CreatePipe(&read_end.handle, &write_end.handle, &inheritable, 0) ||
      !SetHandleInformation(read_end.handle, HANDLE_FLAG_INHERIT, 0)) {
    outcome.error_number = static_cast<int>(GetLastError());
    return outcome;
  }

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end.handle;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);

  const std::optional<std::string> found = FindProgram(program);
  // When the program is not found, its name is used as given and CreateProcessA does its own
  // search.
  std::string command_line = CommandLineText(found.value_or(program), arguments);
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &startup, &info)) {
    outcome.error_number = static_cast<int>(GetLastError());
    return outcome;
  }
  OwnedHandle process{info.hProcess};
  OwnedHandle thread{info.hThread};
  write_end.Close();  // EOF comes when the child closes its copy

  outcome.started = true;
  char buffer[4096];
  DWORD got = 0;
  // Reading goes on until ReadFile fails, as it does once every writer has closed, or returns no
  // bytes.
  while (ReadFile(read_end.handle, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    outcome.output.append(buffer, got);
  }
  // Output is drained before waiting, so a child that fills the pipe is never left blocked while
  // this process waits.
  WaitForSingleObject(process.handle, INFINITE);
  DWORD code = 0;
  // exited stays false when the exit code cannot be read.
  if (GetExitCodeProcess(process.handle, &code)) {
    outcome.exited = true;
    outcome.exit_code = static_cast<int>(code);
  }
  return outcome;
}

std::optional<std::string> FindProgram(const std::string& name) {
  if (name.empty()) return std::nullopt;
  char path[MAX_PATH];
  const DWORD length = SearchPathA(nullptr, name.c_str(), ".exe", MAX_PATH, path, nullptr);
  // A length of MAX_PATH or more is the size needed, meaning the found path did not fit.
  if (length == 0 || length >= MAX_PATH) return std::nullopt;
  return std::string(path, length);
}

}  // namespace platform
