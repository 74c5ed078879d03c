#pragma once

// A fresh LOCALAPPDATA for one test, so the effect's log file lands in a
// folder of the test's own; removed again when the test ends.

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// Sets or unsets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline std::filesystem::path UniqueTempFolder(const std::string& purpose) {
  static std::atomic<int> counter{0};
  const auto folder = std::filesystem::temp_directory_path() /
                      ("tintora-" + purpose + "-" + std::to_string(::getpid()) + "-" +
                       std::to_string(counter++));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

class LogFolder {
 public:
  LogFolder() : root_(UniqueTempFolder("log")), env_("LOCALAPPDATA", root_.string()) {}
  ~LogFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path LogFile(const std::string& base_name = "Tintora") const {
    return root_ / "Orvel" / "Logs" / (base_name + ".log");
  }

  std::vector<std::string> Lines(const std::string& base_name = "Tintora") const {
    std::vector<std::string> lines;
    std::ifstream file(LogFile(base_name));
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

  // The message part of each line: what follows "[thread N] ".
  std::vector<std::string> Messages(const std::string& base_name = "Tintora") const {
    std::vector<std::string> messages;
    for (const std::string& line : Lines(base_name)) {
      const std::size_t thread = line.find("] [thread ");
      const std::size_t end = thread == std::string::npos ? thread : line.find("] ", thread + 2);
      messages.push_back(end == std::string::npos ? line : line.substr(end + 2));
    }
    return messages;
  }

 private:
  std::filesystem::path root_;
  ScopedEnv env_;
};

}  // namespace testing_support
