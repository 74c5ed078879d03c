// A program that starts analytics with a crash handler the way global set-up
// does, then ends as told: the crash tests run it as a child process.
//
//   diagnostics_crash_child <ingestion host> <crash folder> <how>
//
// <how>: "null-write", "abort", "throw", "throw-unknown", "terminate"
// crash the process; "normal" starts (picking up a pending report) and
// shuts down.

#include "Analytics.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

__attribute__((noinline, no_sanitize("address", "undefined"))) void WriteThroughNull() {
  volatile int* volatile target = nullptr;
  *target = 1;
}

int Crash(const std::string& how) {
  if (how == "null-write") WriteThroughNull();
  if (how == "abort") std::abort();
  if (how == "throw") throw std::runtime_error("matching failed: LUT has 12 values");
  if (how == "throw-unknown") throw 42;
  if (how == "terminate") std::terminate();
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: diagnostics_crash_child <host> <crash folder> <how>\n";
    return 2;
  }
  AnalyticsConfig config;
  config.api_key = "phc_loopback_test_key_0123456789abcdefghijklmno";
  config.plugin_name = "Tintora";
  config.plugin_version = "1.4.5";
  config.host = argv[1];
  if (!analytics_init(config)) return 3;
  analytics_install_crash_handler(argv[2]);
  analytics_track_plugin_started("After Effects", "13.28");
  std::string how = argv[3];
  if (how != "normal") return Crash(how);
  analytics_shutdown();
  return 0;
}
