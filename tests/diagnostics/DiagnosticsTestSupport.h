#pragma once

// Test tooling for the analytics and crash tests: a fake ingestion server on
// loopback and child processes. Test tooling talks to POSIX directly.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "AnalyticsClient.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

namespace fs = std::filesystem;

// The project key of every test: sent only to loopback fakes.
inline constexpr char kTestKey[] = "phc_loopback_test_key_0123456789abcdefghijklmno";

// A client of the effect's name and version posting to host.
inline PostHogConfig TestClientConfig(const std::string& host) {
  PostHogConfig config;
  config.api_key = kTestKey;
  config.library_name = "Tintora";
  config.library_version = "1.4.5";
  config.host = host;
  return config;
}

// A fresh folder under the temporary directory, removed at the end.
class TempFolder {
 public:
  explicit TempFolder(const std::string& name) {
    static int counter = 0;
    path_ = fs::temp_directory_path() /
            ("tintora_" + name + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  fs::path path_;
};

inline std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// True when text has the shape: in shape, 'd' stands for a decimal digit,
// 'h' for a lower-case and 'H' for an upper-case hexadecimal digit; every
// other character stands for itself.
inline bool HasShape(const std::string& text, const std::string& shape) {
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool digit = c >= '0' && c <= '9';
    switch (shape[i]) {
      case 'd':
        if (!digit) return false;
        break;
      case 'h':
        if (!digit && !(c >= 'a' && c <= 'f')) return false;
        break;
      case 'H':
        if (!digit && !(c >= 'A' && c <= 'F')) return false;
        break;
      default:
        if (c != shape[i]) return false;
    }
  }
  return true;
}

// True when text is prefix followed by 1 to max_digits characters of shape
// character kind ('d', 'h' or 'H'), the first of them not '0'.
inline bool IsPrefixedNumber(const std::string& text, const std::string& prefix, char kind,
                             std::size_t max_digits = 32) {
  if (text.rfind(prefix, 0) != 0) return false;
  std::string digits = text.substr(prefix.size());
  if (digits.empty() || digits.size() > max_digits || digits[0] == '0') return false;
  return HasShape(digits, std::string(digits.size(), kind));
}

// argv for exec, pointing into args.
inline std::vector<char*> ArgumentVector(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// The Python fake of the ingestion endpoint (fake_ingestion_server.py),
// listening on 127.0.0.1 at a free port.
class FakeIngestionServer {
 public:
  explicit FakeIngestionServer(std::vector<std::string> options = {})
      : records_("ingestion"), record_file_(records_.path() / "requests.jsonl") {
    std::vector<std::string> args = {"/usr/bin/python3", FAKE_INGESTION_SERVER, record_file_.string()};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv = ArgumentVector(args);
    int to_server[2], from_server[2];
    if (pipe(to_server) != 0 || pipe(from_server) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {  // only async-signal-safe calls until exec: other threads may hold locks
      dup2(to_server[0], 0);
      dup2(from_server[1], 1);
      close(to_server[1]);
      close(from_server[0]);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(to_server[0]);
    close(from_server[1]);
    stdin_ = to_server[1];
    std::string first_line = ReadLine(from_server[0], std::chrono::seconds(20));
    close(from_server[0]);
    if (first_line.rfind("PORT ", 0) != 0) throw std::runtime_error("fake ingestion server did not start");
    port_ = std::stoi(first_line.substr(5));
  }

  ~FakeIngestionServer() {
    close(stdin_);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

  std::string host() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Every request received so far, oldest first.
  std::vector<nlohmann::json> Requests() const {
    std::vector<nlohmann::json> requests;
    for (const std::string& line : Lines(ReadAll(record_file_))) requests.push_back(nlohmann::json::parse(line));
    return requests;
  }

  // The requests, once at least count have arrived or timeout has passed.
  std::vector<nlohmann::json> WaitForRequests(std::size_t count,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(15)) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto requests = Requests();
      if (requests.size() >= count || std::chrono::steady_clock::now() >= deadline) return requests;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // The events posted to the ingestion path.
  std::vector<nlohmann::json> Events() const {
    std::vector<nlohmann::json> events;
    for (const auto& request : Requests()) events.push_back(request["event"]);
    return events;
  }

  // The posted events with the given name.
  std::vector<nlohmann::json> EventsNamed(const std::string& name) const {
    std::vector<nlohmann::json> named;
    for (const auto& event : Events()) {
      if (event["event"] == name) named.push_back(event);
    }
    return named;
  }

 private:
  static std::string ReadLine(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char c = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd wait_for{fd, POLLIN, 0};
      if (poll(&wait_for, 1, 100) <= 0) continue;
      if (read(fd, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }

  TempFolder records_;
  fs::path record_file_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

struct ChildResult {
  int status = 0;
  std::string out;
  std::string err;
  bool Signalled(int signal_number) const { return WIFSIGNALED(status) && WTERMSIG(status) == signal_number; }
  bool ExitedCleanly() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Runs a program to its end (killing it after timeout) and collects its
// output.
inline ChildResult RunChild(const std::vector<std::string>& args,
                            std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  TempFolder output("child_output");
  fs::path out_path = output.path() / "out", err_path = output.path() / "err";
  std::vector<std::string> copy = args;
  std::vector<char*> argv = ArgumentVector(copy);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {  // only async-signal-safe calls until exec
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ChildResult result;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pid_t done = waitpid(pid, &result.status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &result.status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  result.out = ReadAll(out_path);
  result.err = ReadAll(err_path);
  return result;
}

}  // namespace test_support
