#pragma once

// The companion server a run of tintora-host (match or a project command)
// caused to start. The
// effect starts the server itself when Match Here finds none answering, and
// the server runs on after the effect is gone (its design, for the next
// press). A command-line run stops it again when the run ends, however it
// ends (done, failed, or stopped with Ctrl-C or SIGTERM), unless the user
// asks to keep it (--keep-server). A server that was running before the run
// is never stopped.
//
// The server is known by its pid file, "<temp>/Orvel/QUILLON Server
// <port>.pid", which it writes once it listens and removes when it stops.

#include <chrono>
#include <filesystem>

namespace cli {

class LaunchedServer {
 public:
  // Notes the server running now on the effect's port, if any.
  explicit LaunchedServer(bool keep);
  // Stops the server started since, or says that it keeps running.
  ~LaunchedServer();
  LaunchedServer(const LaunchedServer&) = delete;
  LaunchedServer& operator=(const LaunchedServer&) = delete;

 private:
  bool keep_;
  std::filesystem::path pid_file_, launcher_log_;
  long long running_before_ = 0;
  std::filesystem::file_time_type started_;
};

}  // namespace cli
