#include "CompanionServer.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "MatchSteps.h"
#include "platform/Process.h"
#include "platform/StopSignals.h"
#include "platform/TempDir.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

// How long a server the effect launched is given to write its pid file when
// the run ends while it is still starting.
constexpr std::chrono::seconds kStartingServerWait{5};
// How long a server asked to stop is given to end: it closes its port as it
// ends, and a run started right after this one must not find it there on
// its way out (it would take the new run's requests and drop them).
constexpr std::chrono::seconds kEndingServerWait{10};

bool EndedWithin(long long pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (platform::ProcessIsRunning(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The running process the pid file names, or 0.
long long RunningServer(const fs::path& pid_file) {
  std::ifstream in(pid_file);
  long long pid = 0;
  if (!(in >> pid) || !platform::ProcessIsRunning(pid)) return 0;
  return pid;
}

// Whether the effect launched a server during this run: the launcher log
// is created anew at every launch.
bool LaunchedSince(const fs::path& launcher_log, fs::file_time_type started) {
  std::error_code code;
  const fs::file_time_type written = fs::last_write_time(launcher_log, code);
  return !code && written >= started;
}

}  // namespace

LaunchedServer::LaunchedServer(bool keep) : keep_(keep), started_(fs::file_time_type::clock::now()) {
  const fs::path temp = platform::UserTempFolder().value_or("");
  pid_file_ = temp / "Orvel" / ("QUILLON Server " + CompanionPort() + ".pid");
  launcher_log_ = temp / "Orvel" / "Logs" / "launcher.log";
  running_before_ = RunningServer(pid_file_);
  // A second Ctrl-C ends the run at once, even while Match Here waits on
  // the server the effect is starting: the server goes with it.
  if (!keep_) platform::EndAtSecondStop(pid_file_.string(), running_before_);
}

LaunchedServer::~LaunchedServer() {
  platform::EndAtSecondStop({}, 0);
  long long pid = RunningServer(pid_file_);
  if (pid == 0 && running_before_ == 0 && LaunchedSince(launcher_log_, started_)) {
    const auto deadline = std::chrono::steady_clock::now() + kStartingServerWait;
    while (pid == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      pid = RunningServer(pid_file_);
    }
  }
  if (pid == 0 || pid == running_before_) return;
  if (keep_) {
    std::printf("    The companion server the effect started keeps running on port %s (pid %lld; --keep-server)\n",
                CompanionPort().c_str(), pid);
  } else if (platform::EndProcess(pid)) {
    if (EndedWithin(pid, kEndingServerWait)) {
      std::printf("    Stopped the companion server the effect started (port %s, pid %lld)\n", CompanionPort().c_str(),
                  pid);
    } else {
      std::printf(
          "    Asked the companion server the effect started to stop (port %s, pid %lld); it was still "
          "running %lld s later\n",
          CompanionPort().c_str(), pid, static_cast<long long>(kEndingServerWait.count()));
    }
  }
  std::fflush(stdout);
}

}  // namespace cli
