// Finding and starting the companion, for real: a throw-away installation
// whose "QUILLON Server" records how it was started and then runs the
// launcher code with Python, which starts the fake companion.
#include "qln/Launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "qln/Error.h"
#include "qln/Rest.h"
#include "QlnTestSupport.h"

namespace {

namespace fs = std::filesystem;
using QLN::ErrorCode;
using QLN::QLNErr;
using QLN::Value;
using qln_test::ReadFile;
using qln_test::ScopedEnv;
using qln_test::TempDir;
using qln_test::WriteFile;

// Counts non-overlapping occurrences, resuming the search just after each match; for "aaaa" and
// "aa" it gives 2, not 3.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++count;
  return count;
}

TEST(InstallRoot, ComesFromTheRegistryStandInOrTheDefault) {
  // Each case pairs the install-path variable (std::nullopt for no variable) with the expected
  // root and console text. Without the variable, the default folder is used and reported. A set
  // path gets exactly one trailing slash whether or not it already had one. An empty value gives
  // an empty root and no report.
  const struct {
    std::optional<std::string> variable;
    const char* root;
    const char* console;
  } cases[] = {
      {std::nullopt, "/opt/Orvel/",
       "[QLN] Could not open registry key: Software\\Orvel. Using the default path: /opt/Orvel\n"},
      {"/srv/orvel", "/srv/orvel/", ""},
      {"/srv/orvel/", "/srv/orvel/", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    ScopedEnv install("ORVEL_INSTALL_PATH", c.variable);
    // Stdout is captured anew in each case, so one case's report cannot leak into the next
    // comparison.
    testing::internal::CaptureStdout();
    EXPECT_EQ(QLN::install_root(), c.root);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console) << c.root;
  }
}

TEST(InstallRoot, CompanionPathsAreComposedFromIt) {
  TempDir dir;
  const std::string root = dir.path().string();  // no trailing separator
  ScopedEnv install("ORVEL_INSTALL_PATH", root);
  testing::internal::CaptureStdout();
  // install_root adds a trailing slash and the companion paths add their own leading one. A root
  // such as /tmp/x therefore yields paths that begin /tmp/x// followed by the companion folder.
  EXPECT_EQ(QLN::companion_root(), root + "//QUILLON");
  EXPECT_EQ(QLN::server_executable(), root + "//RenderEngine/QUILLON Server");
  // Neither path exists yet, so each lookup prints one "path not found" line, in the order the
  // lookups were made.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[QLN] path not found: " + root + "//QUILLON\n" +
                                                        "[QLN] path not found: " + root +
                                                        "//RenderEngine/QUILLON Server\n");
  // Once the companion folder exists, the same lookup prints nothing. The report depends on
  // whether the path exists, not on the call itself.
  fs::create_directories(dir.path() / "QUILLON");
  testing::internal::CaptureStdout();
  QLN::companion_root();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(TempSubdir, IsCreatedInTheUsersTemporaryFolder) {
  TempDir dir;
  // Both forms of TMPDIR, with and without a trailing slash, must give the same folder with a
  // single separator. The call itself creates that folder.
  for (const std::string& tmpdir : {dir.path().string(), dir.path().string() + "/"}) {
    ScopedEnv temp("TMPDIR", tmpdir);
    const std::string logs = QLN::temp_subdir("Logs");
    EXPECT_EQ(logs, dir.path().string() + "/Orvel/Logs");
    EXPECT_TRUE(fs::is_directory(logs));
  }
  // A regular file used as TMPDIR cannot hold subfolders, so creating the subfolder throws the
  // filesystem error instead of returning a path.
  WriteFile(dir.path() / "a-file", "x");
  ScopedEnv blocked("TMPDIR", (dir.path() / "a-file").string());
  EXPECT_THROW(QLN::temp_subdir("Logs"), fs::filesystem_error);
}

// Folder names that must reach Python's sys.path unchanged.
TEST(LauncherCode, KeepsAnyFolderNameAsData) {
  // Each name tests one way text could break out of a quoted Python literal: quotes, a backslash,
  // a trailing backslash that could escape the closing quote, a newline, UTF-8 bytes and a
  // complete statement.
  const char* names[] = {"plain", "O'Brien", "back\\slash", "ends with \\", "new\nline",
                         "caf\xc3\xa9", "x');open('pwned','w');('"};
  TempDir dir;
  for (const char* name : names) {
    const fs::path folder = dir.path() / name;
    fs::create_directories(folder);
    // The launcher prints the last sys.path entry as raw bytes. The output matches the folder only
    // if launcher_code appended the name unchanged and then called launcher().
    WriteFile(folder / "launcher.py",
              "import sys\n"
              "def launcher():\n"
              "    sys.stdout.buffer.write(sys.path[-1].encode('utf-8', 'surrogateescape'))\n");
    const std::string out = (dir.path() / "out.txt").string();
    // -I runs Python isolated from environment variables and the user site folder, so only the
    // path that launcher_code adds is in play.
    const int status = qln_test::RunProgram({"/usr/bin/python3", "-I", "-c", QLN::launcher_code(folder.string())}, out);
    EXPECT_EQ(status, 0) << name;
    EXPECT_EQ(ReadFile(out), folder.string()) << name;
    // The relative check looks in the test's working folder, where the embedded statement would
    // have created its file had it run as code.
    EXPECT_FALSE(fs::exists("pwned")) << name;
  }
}

// A throw-away installation: RenderEngine/"QUILLON Server" is a shell script
// that notes its arguments, folder and environment, then runs Python with
// them; QUILLON/Server/launcher.py starts the fake companion on the port the
// launch names in QUILLON_PORT, as the real launcher does.
class Installation {
 public:
  // root_ is built from dir_. This works only because dir_ is declared before root_ and so is
  // constructed first.
  explicit Installation(const std::string& folder_name) : root_(dir_.path() / folder_name) {
    fs::create_directories(root_ / "RenderEngine");
    fs::create_directories(root_ / "QUILLON" / "Server");
    const fs::path script = root_ / "RenderEngine" / "QUILLON Server";
    // The script writes its arguments (separated by NUL bytes), its working folder, the buffering
    // variable and its process id into files beside itself. It then execs Python, so the server
    // keeps that same process id.
    WriteFile(script,
              "#!/bin/sh\n"
              "notes=\"$(dirname \"$0\")\"\n"
              "printf '%s\\0' \"$@\" > \"$notes/arguments\"\n"
              "pwd > \"$notes/working_folder\"\n"
              "printf '%s' \"$PYTHONUNBUFFERED\" > \"$notes/unbuffered\"\n"
              "echo $$ > \"$notes/pid\"\n"
              "exec /usr/bin/python3 \"$@\"\n");
    // owner_all includes execute permission, which the launch needs in order to run the script.
    fs::permissions(script, fs::perms::owner_all);
    // The launcher imports the fake companion from the QLN_TEST_SUPPORT folder and serves on
    // QUILLON_PORT, so the test sees which port the launch passed.
    WriteFile(root_ / "QUILLON" / "Server" / "launcher.py",
              "import os, sys\n"
              "def launcher():\n"
              "    sys.path.insert(0, os.environ['QLN_TEST_SUPPORT'])\n"
              "    import fake_companion\n"
              "    fake_companion.serve(int(os.environ['QUILLON_PORT']))\n");
  }

  // Stops the server a launch started (its script notes its process id
  // first thing; allow it a moment to get there).
  ~Installation() {
    // No arguments file means no launch ran this script, so there is nothing to stop.
    if (!fs::exists(notes("arguments"))) return;
    // Waits up to 100 × 20 ms, about two seconds, for the process id to be written.
    for (int wait = 0; wait < 100 && ReadFile(notes("pid")).empty(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string pid = ReadFile(notes("pid"));
    if (!pid.empty()) qln_test::StopProcess(std::stoi(pid));
  }

  const fs::path& root() const { return root_; }
  fs::path notes(const char* name) const { return root_ / "RenderEngine" / name; }
  const fs::path& temp() const { return dir_.path(); }

 private:
  // Must stay declared before root_, which the constructor derives from it.
  TempDir dir_;
  fs::path root_;
};

// Members are initialised in declaration order. The installation exists before the variables that
// point into it are set, and the port is chosen before any client uses it.
class Launch : public testing::Test {
 protected:
  // A name with quotes and a Python statement in it: it must stay a name.
  Installation installation{"Orvel's \"apps\" ');open('pwned','w');('"};
  int port = qln_test::UnusedLoopbackPort();
  ScopedEnv install{"ORVEL_INSTALL_PATH", installation.root().string()};
  ScopedEnv temp{"TMPDIR", installation.temp().string()};
  ScopedEnv support{"QLN_TEST_SUPPORT", qln_test::FakeCompanionDir()};
  // A port left over in the user's environment must not win over the client's.
  ScopedEnv port_variable{"QUILLON_PORT", "1"};
  // The variable is removed so that the script's record of it can only come from the launch. This
  // also lets the test check that it is not left set in this process.
  ScopedEnv unbuffered{"PYTHONUNBUFFERED", std::nullopt};
};

TEST_F(Launch, AFailedExchangeStartsTheServerAndTheRetriesReachIt) {
  // The log is pre-filled with stale text to show that the launch truncates it before the server
  // writes.
  const fs::path launcher_log = installation.temp() / "Orvel" / "Logs" / "launcher.log";
  fs::create_directories(launcher_log.parent_path());
  WriteFile(launcher_log, "stale output of an earlier launch\n");

  auto client = qln_test::ClientFor(port);
  Value request;
  request["method"] = "echo";
  // No server listens at first, so the failed exchange starts the server through the script, and
  // later tries reach the fake companion.
  const Value answer = client->send_and_receive(request);
  EXPECT_TRUE(answer.contains("echo"));
  EXPECT_FALSE(client->launch_attempted) << "cleared by the answer";

  // The doubled slash comes from the trailing slash added to the root; see
  // CompanionPathsAreComposedFromIt.
  const std::string server_folder = installation.root().string() + "//QUILLON/Server";
  const std::string arguments = ReadFile(installation.notes("arguments"));
  // The recorded arguments, NUL-separated as printf wrote them, must be exactly -I, -u, -c and the
  // launcher code for the server folder. The folder name with its quotes thus reaches Python only
  // as data.
  EXPECT_EQ(arguments, std::string("-I") + '\0' + "-u" + '\0' + "-c" + '\0' + QLN::launcher_code(server_folder) + '\0');
  // The script's pwd output is compared with the canonical form of the server folder, which has no
  // doubled slash.
  EXPECT_EQ(ReadFile(installation.notes("working_folder")), fs::canonical(server_folder).string() + "\n");
  EXPECT_EQ(ReadFile(installation.notes("unbuffered")), "1");
  EXPECT_EQ(std::getenv("PYTHONUNBUFFERED"), nullptr) << "set for the server only";
  // Only the fake server's port line may remain. This shows the stale text was removed and the
  // server's output went to this file.
  EXPECT_EQ(ReadFile(launcher_log), "PORT " + std::to_string(port) + "\n") << "truncated, then the server's output";
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(fs::path(server_folder) / "pwned")) << "the server's working folder";
}

TEST_F(Launch, LaunchServerStartsOneProcessAndSetsTheFlag) {
  auto client = qln_test::ClientFor(port);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(QLN::launch_server(*client));
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(client->launch_attempted);
  // The console names the log folder under TMPDIR, then the full command line with the executable
  // path in double quotes.
  EXPECT_NE(console.find("[QLN] Launching Server to Logs: " + installation.temp().string() + "/Orvel/Logs\n"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("[QLN] Launching Server: \"" + installation.root().string() +
                         "//RenderEngine/QUILLON Server\" -I -u -c \"import sys;sys.path.append('"),
            std::string::npos)
      << console;
}

TEST(LaunchFailure, MissingServerIsCode15AndCanBeRetried) {
  TempDir empty_installation;
  ScopedEnv install("ORVEL_INSTALL_PATH", empty_installation.path().string());
  ScopedEnv temp("TMPDIR", empty_installation.path().string());
  auto client = qln_test::ClientFor(qln_test::UnusedLoopbackPort());
  // Two exchanges in a row: each must try to launch again, since a failed launch leaves
  // launch_attempted false.
  for (int attempt = 0; attempt < 2; ++attempt) {
    testing::internal::CaptureStdout();
    Value request;
    request["method"] = "echo";
    try {
      // The port has no server and the installation has no executable, so the exchange must end in
      // the launch error.
      client->send_and_receive(request);
      ADD_FAILURE() << "reached a server that does not exist";
    } catch (const QLNErr& error) {
      EXPECT_EQ(error.code, ErrorCode::InstallationError);
      EXPECT_EQ(error.message, "Cannot start server");
      // details hold the errno value of the missing file.
      EXPECT_EQ(error.details, std::to_string(ENOENT));
    }
    const std::string console = testing::internal::GetCapturedStdout();
    // Exactly one connect-failure line per exchange shows that the launch error ends the exchange
    // at once instead of going on to the retries.
    EXPECT_EQ(count_of(console, "[QLN] Cannot connect to QLN... trying to start it (CURL Error: "), 1u) << console;
    EXPECT_EQ(count_of(console, "[QLN] DWORD error 2\n"), 1u) << console;
    EXPECT_FALSE(client->launch_attempted) << "a failed launch is tried again by the next exchange";
  }
}

TEST(LaunchFailure, WithoutTheRegistryKeyTheDefaultIsTriedAndReportedTwice) {
  // The test needs the default folder to be absent so that the launch fails there.
  if (fs::exists("/opt/Orvel")) GTEST_SKIP() << "a real installation is present";
  TempDir temp_folder;
  ScopedEnv install("ORVEL_INSTALL_PATH", std::nullopt);
  ScopedEnv temp("TMPDIR", temp_folder.path().string());
  auto client = qln_test::ClientFor(qln_test::UnusedLoopbackPort());
  testing::internal::CaptureStdout();
  EXPECT_THROW(QLN::launch_server(*client), QLNErr);
  const std::string console = testing::internal::GetCapturedStdout();
  // One launch resolves the installation root twice, and with no variable set each resolution
  // prints the default-path report.
  EXPECT_EQ(count_of(console, "[QLN] Could not open registry key: Software\\Orvel. Using the default path: /opt/Orvel\n"),
            2u)
      << console;
}

}  // namespace
