/*
 * Runs a program to its end while collecting its standard output, and searches PATH for a program.
 * RunProgram spawns it with standard input from /dev/null and standard output on a pipe, reads the
 * pipe to end of file, then waits for the child; standard error and the environment are inherited.
 * FindProgram takes a name with a slash as a path and otherwise tries each PATH folder in order.
 */
#include "platform/RunProgram.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace platform {

namespace {

// Owns the two ends of a pipe; each end closes once.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  // Setting -1 after closing lets the destructor skip an end already closed by hand.
  void CloseRead() {
    if (read_end >= 0) close(read_end);
    read_end = -1;
  }
  void CloseWrite() {
    if (write_end >= 0) close(write_end);
    write_end = -1;
  }
};

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  while (true) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return text;
    }
  }
}

int WaitFor(pid_t pid) {
  int status = 0;
  // waitpid is retried on EINTR; -1 means the child could not be waited for.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

ProgramOutcome RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
  ProgramOutcome outcome;
  Pipe output;
  int ends[2];
  // O_CLOEXEC keeps both ends out of the child; the dup2 action below gives it the write end as
  // standard output, and that copy carries no close-on-exec flag.
  if (pipe2(ends, O_CLOEXEC) != 0) {
    outcome.error_number = errno;
    return outcome;
  }
  output.read_end = ends[0];
  output.write_end = ends[1];

  SpawnActions setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, output.write_end, STDOUT_FILENO);

  std::vector<std::string> argument_strings{program};
  argument_strings.insert(argument_strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : argument_strings) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int result = posix_spawnp(&pid, program.c_str(), &setup.actions, nullptr, argv.data(), environ);
  output.CloseWrite();  // the child holds its own copy; EOF comes when it ends
  if (result != 0) {
    outcome.error_number = result;
    return outcome;
  }
  outcome.started = true;
  // The pipe is read before waiting, since a child that fills the pipe would block and never end.
  outcome.output = ReadAll(output.read_end);
  const int status = WaitFor(pid);
  outcome.exited = status >= 0 && WIFEXITED(status);
  if (outcome.exited) outcome.exit_code = WEXITSTATUS(status);
  return outcome;
}

std::optional<std::string> FindProgram(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    return IsExecutableFile(name) ? std::optional<std::string>(name) : std::nullopt;
  }
  const char* path = std::getenv("PATH");
  // Without PATH, a fixed list of three folders is searched.
  std::istringstream folders(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    // An empty entry stands for the current folder.
    const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace platform
