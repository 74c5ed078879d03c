#include "platform/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CheckedOpen.h"

extern char** environ;

namespace platform {

namespace {

// This process's environment with the given variables replaced or added.
std::vector<std::string> ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& additions) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    bool replaced = false;
    for (const auto& [name, value] : additions) {
      const std::size_t n = name.size();
      if (std::strncmp(*entry, name.c_str(), n) == 0 && (*entry)[n] == '=') replaced = true;
    }
    if (!replaced) entries.emplace_back(*entry);
  }
  for (const auto& [name, value] : additions) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> NullTerminated(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Owns the spawn attribute objects for one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

SpawnOutcome SpawnDetached(const DetachedProcess& process) {
  SpawnOutcome outcome;
  SpawnSetup setup;

  // The log usually lies in the shared temporary folder: it is refused
  // when it could have been planted or swapped by another user.
  const CheckedOpen opened = OpenCheckedFile(process.output_log, O_WRONLY | O_CREAT | O_TRUNC);
  const int log = opened.descriptor;
  outcome.log_opened = log >= 0;
  if (log >= 0) {
    posix_spawn_file_actions_adddup2(&setup.actions, log, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, log, STDERR_FILENO);
  } else {
    outcome.log_error_number = opened.error_number;
    outcome.log_refusal = opened.refusal;
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
  }
  if (!process.working_directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, process.working_directory.c_str());
  }

  // A session of its own keeps the child alive when the host's terminal or
  // process group goes away; it must not inherit the host's blocked or
  // ignored signals either.
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t all_signals;
  sigfillset(&all_signals);
  posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
  posix_spawnattr_setsigdefault(&setup.attributes, &all_signals);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argument_strings{process.executable};
  argument_strings.insert(argument_strings.end(), process.arguments.begin(), process.arguments.end());
  std::vector<std::string> environment_strings = ChildEnvironment(process.environment);
  std::vector<char*> argv = NullTerminated(argument_strings);
  std::vector<char*> envp = NullTerminated(environment_strings);

  pid_t pid = 0;
  const int result =
      posix_spawn(&pid, process.executable.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
  if (log >= 0) close(log);
  outcome.started = result == 0;
  outcome.error_number = result;
  outcome.process_id = result == 0 ? pid : 0;
  return outcome;
}

bool ProcessIsRunning(long long process_id) {
  if (process_id <= 0) return false;
  // A child of this process that has ended stays until it is waited for,
  // and can still be signalled then. It is looked at without being waited
  // for, so that whoever waits for it still can.
  siginfo_t ended{};
  if (waitid(P_PID, static_cast<id_t>(process_id), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid != 0) {
    return false;
  }
  return kill(static_cast<pid_t>(process_id), 0) == 0 || errno == EPERM;
}

bool EndProcess(long long process_id) {
  return process_id > 0 && kill(static_cast<pid_t>(process_id), SIGTERM) == 0;
}

}  // namespace platform
