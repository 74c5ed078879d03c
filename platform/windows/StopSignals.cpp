/*
 * Turns console events into a stop request that the program polls through StopRequested. The first
 * event only records its signal, unless a StopEndsAtOnce section is active; then a farewell line
 * is printed and the process ends at once. Any later event always ends it: the pending temporaries
 * are deleted, the helper set by EndAtSecondStop is terminated, and the process exits with
 * StopExitStatus.
 */
#include "platform/StopSignals.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

#include "PendingTemporaries.h"

namespace platform {

namespace {

// 0 means no stop yet; otherwise it holds the first signal, which compare_exchange keeps from
// being overwritten.
std::atomic<int> g_stop_signal{0};

// The console handler runs on a thread of its own, so a lock suffices.
std::mutex& PendingLock() {
  static std::mutex lock;
  return lock;
}
std::set<std::filesystem::path>& Pending() {
  static std::set<std::filesystem::path> pending;
  return pending;
}

struct Helper {
  std::filesystem::path pid_file;
  long long spared = 0;
};
Helper& TheHelper() {
  static Helper helper;
  return helper;
}

// Set while a StopEndsAtOnce section runs: the texts to write, by signal.
struct Farewells {
  bool set = false;
  std::string to_interrupt, to_terminate;
};
Farewells& TheFarewells() {
  static Farewells farewells;
  return farewells;
}

void EndHelper() {
  const std::lock_guard<std::mutex> hold(PendingLock());
  if (TheHelper().pid_file.empty()) return;
  std::ifstream in(TheHelper().pid_file);
  long long pid = 0;
  // A missing or unreadable file, a pid of 0 or less, or the spared pid ends nothing.
  if (!(in >> pid) || pid <= 0 || pid == TheHelper().spared) return;
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return;
  TerminateProcess(process, 1);
  CloseHandle(process);
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  // Every event other than Ctrl+C, such as Ctrl+Break or closing the console, counts as terminate.
  const int signal = event == CTRL_C_EVENT ? kInterruptSignal : kTerminateSignal;
  int none = 0;
  if (g_stop_signal.compare_exchange_strong(none, signal)) {
    const std::lock_guard<std::mutex> hold(PendingLock());
    const Farewells& farewells = TheFarewells();
    // TRUE marks the event as handled, so the process keeps running and can stop on its own.
    if (!farewells.set) return TRUE;
    std::fprintf(stderr, "%s\n", (signal == kInterruptSignal ? farewells.to_interrupt : farewells.to_terminate).c_str());
    std::fflush(stderr);
  }
  DeletePendingTemporaries();
  EndHelper();
  // On a second event, signal is that event's signal, not the first one's.
  ExitProcess(static_cast<UINT>(StopExitStatus(signal)));
}

}  // namespace

void AddPendingTemporary(const std::filesystem::path& path) {
  const std::lock_guard<std::mutex> hold(PendingLock());
  Pending().insert(path);
}

void RemovePendingTemporary(const std::filesystem::path& path) {
  const std::lock_guard<std::mutex> hold(PendingLock());
  Pending().erase(path);
}

void DeletePendingTemporaries() {
  const std::lock_guard<std::mutex> hold(PendingLock());
  for (const std::filesystem::path& path : Pending()) DeleteFileW(path.c_str());
}

void CatchStopSignals() {
  // The static makes the handler install only once, however often this is called.
  static const bool installed = SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
  (void)installed;
}

int StopRequested() { return g_stop_signal.load(); }

void EndAtSecondStop(const std::string& pid_file, long long spared) {
  const std::lock_guard<std::mutex> hold(PendingLock());
  TheHelper() = {pid_file, spared};
}

StopEndsAtOnce::StopEndsAtOnce(const std::string& farewell_to_interrupt, const std::string& farewell_to_terminate) {
  const std::lock_guard<std::mutex> hold(PendingLock());
  TheFarewells() = {true, farewell_to_interrupt, farewell_to_terminate};
}

StopEndsAtOnce::~StopEndsAtOnce() {
  const std::lock_guard<std::mutex> hold(PendingLock());
  TheFarewells() = {};
}

}  // namespace platform
