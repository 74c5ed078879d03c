#include "platform/OpenUrl.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/Environment.h"
#include "platform/RunProgram.h"

extern char** environ;

namespace platform {

namespace {

// Waits for a child, through interruptions by signals.
int WaitForChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// The child's report of a failed start: its errno, or nothing (end of file)
// once the program runs.
ssize_t ReadReport(int fd, int& error_number) {
  ssize_t got = 0;
  do {
    got = read(fd, &error_number, sizeof error_number);
  } while (got < 0 && errno == EINTR);
  return got;
}

// Starts `program` with the one argument `url` so that nothing is left for
// this process to reap: a short-lived child starts the program and exits at
// once, this process waits for that child, and the program, orphaned, is
// reaped by the system when it ends (browsers may run for hours). The caller
// waits only until the program has started.
//
// The host process runs many threads: between fork and exec the children
// make only async-signal-safe calls, so everything they use is prepared
// before.
bool StartOrphaned(std::string program, std::string url) {
  char* argv[] = {program.data(), url.data(), nullptr};
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  const int null_device = open("/dev/null", O_RDWR | O_CLOEXEC);

  const pid_t starter = fork();
  if (starter == 0) {
    close(report[0]);
    const pid_t opener = fork();
    if (opener == 0) {
      // A session of its own, the signal mask and dispositions reset, the
      // output thrown away; standard input is inherited.
      setsid();
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      struct sigaction defaults {};
      defaults.sa_handler = SIG_DFL;
      for (int signal_number = 1; signal_number < NSIG; ++signal_number) sigaction(signal_number, &defaults, nullptr);
      if (null_device >= 0) {
        dup2(null_device, STDOUT_FILENO);
        dup2(null_device, STDERR_FILENO);
      }
      execve(argv[0], argv, environ);
    }
    // Only a failed fork or exec gets here.
    if (opener <= 0) {
      const int error_number = errno;
      (void)!write(report[1], &error_number, sizeof error_number);
    }
    _exit(opener > 0 ? 0 : 127);
  }
  close(report[1]);
  if (null_device >= 0) close(null_device);
  if (starter < 0) {
    close(report[0]);
    return false;
  }
  const int status = WaitForChild(starter);
  int error_number = 0;
  const ssize_t reported = ReadReport(report[0], error_number);
  close(report[0]);
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && reported == 0;
}

}  // namespace

bool OpenUrl(const std::string& url) {
  const std::optional<std::string> replacement = GetEnv(kUrlOpenerVariable);
  const std::string opener = replacement && !replacement->empty() ? *replacement : "xdg-open";
  const std::optional<std::string> program = FindProgram(opener);
  if (!program) return false;
  return StartOrphaned(*program, url);
}

}  // namespace platform
