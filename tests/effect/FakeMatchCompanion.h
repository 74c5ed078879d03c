// The fake companion of the Match Here tests (fake_match_companion.py) on a
// free loopback port, with the requests it received.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../support/LogFolder.h"
#include "platform/Process.h"
#include "qln/Value.h"
#include "qln/Wire.h"

namespace workflow_test {

class FakeMatchCompanion {
 public:
  FakeMatchCompanion() : folder_(testing_support::UniqueTempFolder("fake-companion")) {
    platform::DetachedProcess process;
    process.executable = "/usr/bin/python3";
    process.arguments = {(std::filesystem::path(TINTORA_EFFECT_TESTS_DIR) / "fake_match_companion.py").string(),
                         "--journal", (folder_ / "journal").string()};
    process.output_log = (folder_ / "output").string();
    const platform::SpawnOutcome started = platform::SpawnDetached(process);
    if (!started.started) throw std::runtime_error("cannot start the fake companion");
    pid_ = static_cast<pid_t>(started.process_id);
    for (int i = 0; i < 1000 && port_ == 0; ++i) {
      std::ifstream output(folder_ / "output");
      std::string word;
      if (output >> word >> port_ && word == "PORT") break;
      port_ = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (port_ == 0) throw std::runtime_error("the fake companion did not report its port");
  }
  ~FakeMatchCompanion() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::filesystem::remove_all(folder_);
  }
  FakeMatchCompanion(const FakeMatchCompanion&) = delete;
  FakeMatchCompanion& operator=(const FakeMatchCompanion&) = delete;

  int port() const { return port_; }

  // Where the journal ends now: requests received later are read with
  // CallsSince(mark).
  std::uintmax_t Mark() const {
    std::error_code missing;
    const std::uintmax_t size = std::filesystem::file_size(folder_ / "journal", missing);
    return missing ? 0 : size;
  }

  // The "call_plugin" requests received after `mark`, decoded, in arrival
  // order.
  std::vector<QLN::Value> CallsSince(std::uintmax_t mark) const {
    std::ifstream journal(folder_ / "journal", std::ios::binary);
    journal.seekg(static_cast<std::streamoff>(mark));
    std::stringstream bytes;
    bytes << journal.rdbuf();
    const std::string all = bytes.str();
    std::vector<QLN::Value> calls;
    for (std::size_t at = 0; at + 4 <= all.size();) {
      std::uint32_t length = 0;
      for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(all[at + i]);
      QLN::Value request = QLN::unpack(std::string_view(all).substr(at + 4, length));
      if (request.get_string("method", "") == "call_plugin") calls.push_back(std::move(request));
      at += 4 + length;
    }
    return calls;
  }

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace workflow_test
