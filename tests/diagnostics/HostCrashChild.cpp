// Loads an effect library into the stand-in host, runs its global set-up
// (which starts analytics and installs the crash handler) and then ends as
// told: the session tests run it as a child process.
//
//   diagnostics_host_crash_child <effect library> <how>
//
// <how>: "null-write", "abort", "throw" crash the host process; "normal"
// runs global set-down and ends. Prints "LIBRARY_BASE 0x<hex>": the low 32
// bits of the library's load address, as the crash report gives it.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "host/Host.h"

namespace {

__attribute__((noinline, no_sanitize("address", "undefined"))) void WriteThroughNull() {
  volatile int* volatile target = nullptr;
  *target = 1;
}

unsigned long LibraryBase(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  std::string canonical = std::filesystem::canonical(library).string();
  while (std::getline(maps, line)) {
    if (line.size() < canonical.size() || line.compare(line.size() - canonical.size(), canonical.size(), canonical) != 0)
      continue;
    return std::stoul(line.substr(0, line.find('-')), nullptr, 16);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: diagnostics_host_crash_child <effect library> <how>\n");
    return 2;
  }
  const std::string how = argv[2];
  host::Host host;
  std::string error;
  if (!host.Load(argv[1], error)) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], error.c_str());
    return 2;
  }
  std::printf("LIBRARY_BASE 0x%lx\n", LibraryBase(argv[1]) & 0xFFFFFFFFul);
  std::fflush(stdout);
  if (const PF_Err result = host.Run(PF_Cmd_GLOBAL_SETUP).result; result != PF_Err_NONE) {
    std::fprintf(stderr, "global set-up failed: %d\n", static_cast<int>(result));
    return 3;
  }
  if (how == "null-write") WriteThroughNull();
  if (how == "abort") std::abort();
  if (how == "throw") throw std::runtime_error("host gave up on the frame");
  if (how != "normal") return 2;
  return host.Run(PF_Cmd_GLOBAL_SETDOWN).result == PF_Err_NONE ? 0 : 3;
}
