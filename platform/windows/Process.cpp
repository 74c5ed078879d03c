/*
 * Starts a program that this process does not wait for, with its standard output and error going
 * to a log file, and later checks on it or ends it by process id. SpawnDetached reports the log
 * and the start separately: a log that fails to open keeps its error number in log_error_number,
 * and the program is still started.
 */
#include "platform/Process.h"

#include <windows.h>

namespace platform {

SpawnOutcome SpawnDetached(const DetachedProcess& process) {
  SpawnOutcome outcome;

  // The child writes through an inherited handle to the log.
  SECURITY_ATTRIBUTES inheritable{};
  inheritable.nLength = sizeof inheritable;
  inheritable.bInheritHandle = TRUE;
  inheritable.lpSecurityDescriptor = nullptr;
  // CREATE_ALWAYS empties an existing log, and both share flags let others read or write it while
  // the child writes.
  HANDLE log = CreateFileA(process.output_log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  outcome.log_opened = log != INVALID_HANDLE_VALUE;
  if (!outcome.log_opened) outcome.log_error_number = static_cast<int>(GetLastError());

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = log;
  startup.hStdError = log;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);

  // The child inherits this process's environment.
  for (const auto& [name, value] : process.environment) SetEnvironmentVariableA(name.c_str(), value.c_str());

  std::string command_line = CommandLineText(process.executable, process.arguments);
  PROCESS_INFORMATION info{};
  const char* directory = process.working_directory.empty() ? nullptr : process.working_directory.c_str();
  // The TRUE argument lets the child inherit the log handle; a null directory starts it in this
  // process's current folder.
  BOOL created = CreateProcessA(nullptr, command_line.data(), &inheritable, &inheritable, TRUE, 0, nullptr,
                                directory, &startup, &info);
  if (!created) {
    outcome.error_number = static_cast<int>(GetLastError());
  } else {
    outcome.started = true;
    outcome.process_id = static_cast<long long>(info.dwProcessId);
    // The caller keeps only the id, which ProcessIsRunning and EndProcess open again.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
  // The child holds its own inherited copy, so this handle is no longer needed here.
  if (outcome.log_opened) CloseHandle(log);
  return outcome;
}

bool ProcessIsRunning(long long process_id) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(process_id));
  // A process that is gone, or that this process may not query, reads as not running.
  if (process == nullptr) return false;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

bool EndProcess(long long process_id) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(process_id));
  if (process == nullptr) return false;
  const bool ended = TerminateProcess(process, 1) != 0;
  CloseHandle(process);
  return ended;
}

}  // namespace platform
