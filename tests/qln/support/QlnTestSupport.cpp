/*
 * Test fixtures for the QLN client tests: scratch folders, scoped environment changes, a Python
 * fake companion on a loopback port, and helpers to run programs and to read or write files.
 * Spawn, shared by FakeCompanion and RunProgram, starts a program without a shell, passing the
 * argument vector and this process's environment as they are. FakeCompanion spawns the script with
 * its standard output on a pipe, reads one "PORT n" line to learn its port, and later decodes the
 * journal file the script writes into the fixture's TempDir.
 */
#include "QlnTestSupport.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "qln/Wire.h"

extern char** environ;

namespace qln_test {

std::string SupportDir() { return QLN_TEST_SUPPORT_DIR; }

std::string FakeCompanionDir() { return TINTORA_TESTS_SUPPORT_DIR; }

TempDir::TempDir() {
  std::random_device random;
  // Two random draws in the name make a clash with another test process's folder unlikely.
  path_ = std::filesystem::temp_directory_path() / ("qln-test-" + std::to_string(random()) + std::to_string(random()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(const std::string& name, const std::optional<std::string>& value) : name_(name) {
  // The old value is kept for the destructor; a variable that was unset before is unset again, not
  // left set to an empty string.
  if (const char* old = std::getenv(name.c_str())) previous_ = old;
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

namespace {

pid_t Spawn(const std::vector<std::string>& argv, int stdout_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Without a descriptor the child simply inherits this process's standard output.
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] must be a full path; any failure yields -1
  // instead of a pid.
  const int result = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return result == 0 ? pid : -1;
}

// One line from a pipe, waiting at most `timeout_ms` for it.
std::string ReadLine(int fd, int timeout_ms) {
  std::string line;
  char c = 0;
  while (true) {
    pollfd ready{fd, POLLIN, 0};
    // The time limit applies to each character, not to the whole line; a timeout or end of file
    // returns what was read so far.
    if (poll(&ready, 1, timeout_ms) <= 0) break;
    if (read(fd, &c, 1) != 1 || c == '\n') break;
    line += c;
  }
  return line;
}

}  // namespace

FakeCompanion::FakeCompanion(const std::vector<std::string>& options) {
  int pipe_fds[2];
  // O_CLOEXEC keeps both pipe ends out of children; the dup2 spawn action gives the child a stdout
  // copy without that flag.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const std::string journal = (dir_.path() / "journal.bin").string();
  std::vector<std::string> argv{"/usr/bin/python3", FakeCompanionDir() + "/fake_companion.py", "--journal", journal};
  argv.insert(argv.end(), options.begin(), options.end());
  pid_ = Spawn(argv, pipe_fds[1]);
  // The write end is closed here so the read sees end of file if the script exits without
  // printing.
  close(pipe_fds[1]);
  const std::string line = pid_ > 0 ? ReadLine(pipe_fds[0], 15000) : "";
  close(pipe_fds[0]);
  // Anything but a line starting with "PORT ", including the empty result of a timeout or failed
  // spawn, stops the child and throws; "PORT 40123" would give port 40123 through substr(5).
  if (line.rfind("PORT ", 0) != 0) {
    StopProcess(pid_);
    throw std::runtime_error("fake companion did not start: '" + line + "'");
  }
  port_ = std::stoi(line.substr(5));
}

FakeCompanion::~FakeCompanion() { StopProcess(pid_); }

std::vector<QLN::Value> FakeCompanion::requests() const {
  const std::string journal = ReadFile(dir_.path() / "journal.bin");
  std::vector<QLN::Value> decoded;
  std::size_t at = 0;
  // Each journal record is a 4-byte length in host byte order followed by that many packed bytes;
  // a trailing fragment shorter than a header is ignored.
  while (at + 4 <= journal.size()) {
    std::uint32_t length = 0;
    std::memcpy(&length, journal.data() + at, 4);
    decoded.push_back(QLN::unpack(std::string_view(journal).substr(at + 4, length)));
    at += 4 + length;
  }
  return decoded;
}

int UnusedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  // Binding to port 0 makes the kernel pick a free port; closing the socket frees it again, so
  // another process could take it before a test uses it.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

std::unique_ptr<QLN::Rest> ClientFor(int port) {
  auto client = std::make_unique<QLN::Rest>();
  client->set_plugin_info("com.tintora.test", "1.2.3");
  client->port = port;
  client->ready = true;
  return client;
}

int RunProgram(const std::vector<std::string>& argv, const std::string& output_file) {
  // If the file cannot be opened, out is -1 and Spawn leaves the child's output untouched.
  const int out = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = Spawn(argv, out);
  close(out);
  if (pid <= 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal reports -1, the same as one that could not start.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

void StopProcess(pid_t pid) {
  if (pid <= 0) return;
  // waitpid blocks until the child exits, so a child that ignores SIGTERM would hang the caller
  // here.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace qln_test
