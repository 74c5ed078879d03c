#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qln/Rest.h"
#include "qln/Value.h"

namespace qln_test {

// Where the Python helpers of these tests live.
std::string SupportDir();

// Where the fake companion (fake_companion.py) and its answer tables live.
std::string FakeCompanionDir();

// A fresh folder under the system's temporary folder, removed with its
// contents at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or unsets) an environment variable for the scope of a test.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// The fake companion server (tests/support/fake_companion.py) on a free
// loopback port, recording every request body it receives. `options` are
// passed on to the script (e.g. "--trivial", "--answers match").
class FakeCompanion {
 public:
  explicit FakeCompanion(const std::vector<std::string>& options = {});
  ~FakeCompanion();
  FakeCompanion(const FakeCompanion&) = delete;
  FakeCompanion& operator=(const FakeCompanion&) = delete;

  int port() const { return port_; }
  // The requests received so far, decoded, in arrival order.
  std::vector<QLN::Value> requests() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A loopback port nothing listens on (taken from the system, then released).
int UnusedLoopbackPort();

// A client set up like the effect's, talking to `port` on loopback.
std::unique_ptr<QLN::Rest> ClientFor(int port);

// Starts a program with arguments (no shell) and waits for it; returns its
// exit status, or -1 when it could not run. Output goes to `output_file`.
int RunProgram(const std::vector<std::string>& argv, const std::string& output_file);

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content);

// Stops a process this test process started, and reaps it.
void StopProcess(pid_t pid);

}  // namespace qln_test
