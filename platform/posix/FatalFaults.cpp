#include "platform/FatalFaults.h"

#include "platform/Environment.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>

namespace platform {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kSignalCount = std::size(kFatalSignals);

std::atomic<FatalFaultHandler> g_handler{nullptr};
struct sigaction g_previous[kSignalCount];
bool g_installed = false;

// A stack overflow leaves no room on the thread's own stack for the handler.
alignas(16) char g_alternate_stack[64 * 1024];

const void* FaultingInstruction(const siginfo_t* info, const void* context) {
  if (context == nullptr) return info != nullptr ? info->si_addr : nullptr;
#if defined(__linux__) && defined(__x86_64__)
  const auto* state = static_cast<const ucontext_t*>(context);
  return reinterpret_cast<const void*>(state->uc_mcontext.gregs[REG_RIP]);
#elif defined(__linux__) && defined(__aarch64__)
  const auto* state = static_cast<const ucontext_t*>(context);
  return reinterpret_cast<const void*>(state->uc_mcontext.pc);
#else
  return info != nullptr ? info->si_addr : nullptr;
#endif
}

void RestorePreviousHandlers() {
  for (std::size_t i = 0; i < kSignalCount; ++i) sigaction(kFatalSignals[i], &g_previous[i], nullptr);
}

void OnFatalSignal(int signal_number, siginfo_t* info, void* context) {
  int saved_errno = errno;
  FatalFaultHandler handler = g_handler.exchange(nullptr);
  if (handler != nullptr) {
    handler(FatalFault{static_cast<std::uint32_t>(signal_number), FaultingInstruction(info, context)});
  }
  // Hand the fault on. A fault raised by the processor comes back by itself
  // when the instruction runs again; a signal that was sent (abort, kill)
  // must be sent again. It stays blocked until this handler returns.
  RestorePreviousHandlers();
  if (info == nullptr || info->si_code <= 0) raise(signal_number);
  errno = saved_errno;
}

// The alternate stack belongs to the thread that sets it; keep one that
// is already there (a sanitizer's, for instance).
void UseAlternateStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
  stack_t ours{};
  ours.ss_sp = g_alternate_stack;
  ours.ss_size = sizeof(g_alternate_stack);
  sigaltstack(&ours, nullptr);
}

}  // namespace

void InstallFatalFaultHandler(FatalFaultHandler handler) {
  g_handler.store(handler);
  if (g_installed) return;
  UseAlternateStack();
  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kSignalCount; ++i) sigaction(kFatalSignals[i], &action, &g_previous[i]);
  g_installed = true;
}

void RemoveFatalFaultHandler() {
  if (!g_installed) return;
  g_handler.store(nullptr);
  RestorePreviousHandlers();
  g_installed = false;
}

std::string DefaultCrashFolder() { return "/var/tmp/Orvel/QUILLON/CrashReports"; }

std::string PerUserCrashFolder(const std::string& library_name) {
  std::string base;
  if (auto data_home = GetEnv("XDG_DATA_HOME"); data_home && !data_home->empty()) {
    base = *data_home;
  } else if (auto home = GetEnv("HOME"); home && !home->empty()) {
    base = *home + "/.local/share";
  } else {
    base = "/tmp";
  }
  return base + "/" + library_name + "/CrashReports";
}

std::int64_t FaultTimeSeconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec);
}

bool WriteReportFile(const char* path, const char* data, std::size_t size) {
  // Only async-signal-safe calls. Not blocking while it opens (a named pipe
  // in the file's place must not hold the dying process up), and emptied
  // only once it is known to be a regular file of this user or root.
  int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) return false;
  struct stat entry {};
  if (fstat(fd, &entry) != 0 || !S_ISREG(entry.st_mode) || (entry.st_uid != geteuid() && entry.st_uid != 0) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || ftruncate(fd, 0) != 0) {
    close(fd);
    return false;
  }
  bool complete = true;
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      complete = false;
      break;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return close(fd) == 0 && complete;
}

}  // namespace platform
