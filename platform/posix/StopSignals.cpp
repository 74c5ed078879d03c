#include "platform/StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "PendingTemporaries.h"

namespace platform {

namespace {

std::atomic<int> g_stop_signal{0};
// Owned copies of the paths (strdup), read by the handler.
std::atomic<char*> g_pending[kMaxPendingTemporaries];
std::atomic<const char*> g_helper_pid_file{nullptr};
std::atomic<long long> g_spared_helper{0};
// Set while a StopEndsAtOnce section runs: the texts to write, by signal.
std::atomic<const char*> g_farewell_to_interrupt{nullptr};
std::atomic<const char*> g_farewell_to_terminate{nullptr};

// A copy of `text` kept for the life of the process: the handler may be
// reading one given earlier. A deque does not move what it holds, and the
// pointer to it keeps the copies reachable.
const char* KeptCopy(const std::string& text) {
  static auto* const kept = new std::deque<std::string>;
  kept->push_back(text);
  return kept->back().c_str();
}

void WriteLine(const char* text) {
  if (text == nullptr) return;
  (void)!write(STDERR_FILENO, text, strlen(text));
  (void)!write(STDERR_FILENO, "\n", 1);
}

// Reads the helper's id and asks it to end; only async-signal-safe calls.
void EndHelper() {
  const char* pid_file = g_helper_pid_file.load();
  if (pid_file == nullptr) return;
  const int file = open(pid_file, O_RDONLY | O_CLOEXEC);
  if (file < 0) return;
  char text[24] = {};
  const ssize_t got = read(file, text, sizeof text - 1);
  close(file);
  long long pid = 0;
  for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i) pid = pid * 10 + (text[i] - '0');
  if (pid > 0 && pid != g_spared_helper.load()) kill(static_cast<pid_t>(pid), SIGTERM);
}

void OnStopSignal(int signal) {
  // The terminal closing counts as a termination request, as closing the
  // console does on Windows.
  if (signal == SIGHUP) signal = SIGTERM;
  int none = 0;
  if (g_stop_signal.compare_exchange_strong(none, signal)) {
    const char* farewell = signal == SIGINT ? g_farewell_to_interrupt.load() : g_farewell_to_terminate.load();
    if (farewell == nullptr) return;
    WriteLine(farewell);
  }
  UnlinkPendingTemporaries();
  EndHelper();
  _exit(StopExitStatus(signal));
}

}  // namespace

void AddPendingTemporary(const std::string& path) {
  char* copy = strdup(path.c_str());
  if (copy == nullptr) return;
  for (std::atomic<char*>& slot : g_pending) {
    char* empty = nullptr;
    if (slot.compare_exchange_strong(empty, copy)) return;
  }
  std::free(copy);
}

void RemovePendingTemporary(const std::string& path) {
  for (std::atomic<char*>& slot : g_pending) {
    char* held = slot.load();
    if (held != nullptr && path == held && slot.compare_exchange_strong(held, nullptr)) {
      std::free(held);
      return;
    }
  }
}

void UnlinkPendingTemporaries() {
  for (std::atomic<char*>& slot : g_pending) {
    if (const char* path = slot.load()) unlink(path);
  }
}

void CatchStopSignals() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Calls under way go on (libraries do not all retry after EINTR); the
    // work checks the flag after them.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    signal(SIGXFSZ, SIG_IGN);
    // A closed standard output (a reader that went away) fails the lines
    // written to it instead of ending the process between its outputs.
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)installed;
}

int StopRequested() { return g_stop_signal.load(); }

void EndAtSecondStop(const std::string& pid_file, long long spared) {
  g_spared_helper.store(spared);
  g_helper_pid_file.store(pid_file.empty() ? nullptr : KeptCopy(pid_file));
}

StopEndsAtOnce::StopEndsAtOnce(const std::string& farewell_to_interrupt, const std::string& farewell_to_terminate) {
  g_farewell_to_terminate.store(KeptCopy(farewell_to_terminate));
  g_farewell_to_interrupt.store(KeptCopy(farewell_to_interrupt));
}

StopEndsAtOnce::~StopEndsAtOnce() {
  g_farewell_to_interrupt.store(nullptr);
  g_farewell_to_terminate.store(nullptr);
}

}  // namespace platform
