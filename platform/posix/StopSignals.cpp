#include "platform/StopSignals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "PendingTemporaries.h"

namespace platform {

namespace {

std::atomic<int> g_stop_signal{0};
// Owned copies of the paths (strdup), read by the handler.
std::atomic<char*> g_pending[kMaxPendingTemporaries];

void OnStopSignal(int signal) {
  int none = 0;
  if (g_stop_signal.compare_exchange_strong(none, signal)) return;
  UnlinkPendingTemporaries();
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
    signal(SIGXFSZ, SIG_IGN);
    return true;
  }();
  (void)installed;
}

int StopRequested() { return g_stop_signal.load(); }

}  // namespace platform
