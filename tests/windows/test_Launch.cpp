// Starting the companion server for real with CreateProcessA: a throw-away
// installation whose "QUILLON Server.exe" is a small program that reports
// how it was started into the launcher log it inherited.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qln/Error.h"
#include "qln/Launch.h"
#include "qln/Rest.h"
#include "WindowsTestSupport.h"

namespace {

namespace fs = std::filesystem;
using windows_test::ReadWholeFile;
using windows_test::ScopedEnvironmentVariable;
using windows_test::ScopedOrvelKey;
using windows_test::ScratchFolder;
using windows_test::WaitFor;

// An installation root (registry "InstallPath" without a trailing
// separator) holding the stand-in server, and a temporary folder of its own
// for the launcher log: Wine keeps a redirected file locked for a while
// after the child exits, so every launch gets a new log. The root is a
// scratch folder, or a folder of the given name inside one.
class Installation {
 public:
  explicit Installation(const std::wstring& folder_name = L"")
      : scratch_("install"),
        root_(folder_name.empty() ? scratch_.path() : scratch_.path() / folder_name),
        temp_("temp"),
        tmp_("TMP", temp_.text() + "\\"),
        temp_variable_("TEMP", temp_.text() + "\\") {
    fs::create_directories(root_ / "QUILLON" / "Server");
    fs::create_directories(root_ / "RenderEngine");
    fs::copy_file(STAND_IN_SERVER, root_ / "RenderEngine" / "QUILLON Server.exe");
    registry_.SetText(root_.wstring());
  }
  std::string Root() const { return root_.string(); }
  fs::path RootPath() const { return root_; }
  fs::path LauncherLog() const { return temp_.path() / "Orvel" / "Logs" / "launcher.log"; }

 private:
  ScratchFolder scratch_;
  fs::path root_;
  ScratchFolder temp_;
  ScopedEnvironmentVariable tmp_;
  ScopedEnvironmentVariable temp_variable_;
  ScopedOrvelKey registry_;
};

std::string Slashed(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

std::string LogOnceDone(const fs::path& log) {
  std::string content;
  WaitFor([&] {
    content = ReadWholeFile(log);
    return content.find("done\n") != std::string::npos;
  });
  return content;
}

TEST(Launch, StartsTheServerDetachedWithItsLogAndCommandLine) {
  Installation installation;
  const std::string root = installation.Root();
  const std::string server_folder = Slashed(root) + "//QUILLON/Server";
  const std::string code =
      "import sys;sys.path.append('" + server_folder + "');from launcher import launcher;launcher()";

  QLN::Rest client;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(QLN::launch_server(client));
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(client.launch_attempted);

  const std::string executable = root + "\\\\RenderEngine/QUILLON Server.exe";
  const std::string command_line = "\"" + executable + "\" -I -u -c \"" + code + "\"";
  EXPECT_NE(console.find("[QLN] Launching Server: " + command_line + "\n"), std::string::npos) << console;

  const std::string log = LogOnceDone(installation.LauncherLog());
  ASSERT_NE(log.find("done\n"), std::string::npos) << "the server wrote no log: " << log;
  EXPECT_NE(log.find("command line: " + command_line + "\n"), std::string::npos) << log;
  // The system splits the line back into exactly the arguments given.
  EXPECT_NE(log.find("argument: -I\nargument: -u\nargument: -c\nargument: " + code + "\nworking folder: "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("PYTHONUNBUFFERED: 1\n"), std::string::npos) << log;

  const std::size_t at = log.find("working folder: ");
  const std::string folder = log.substr(at + 16, log.find('\n', at) - at - 16);
  EXPECT_TRUE(fs::equivalent(folder, root + "\\QUILLON\\Server")) << folder;
}

TEST(Launch, AMissingServerRaisesCode15WithTheSystemError) {
  Installation installation;
  fs::remove(installation.RootPath() / "RenderEngine" / "QUILLON Server.exe");
  QLN::Rest client;
  testing::internal::CaptureStdout();
  try {
    QLN::launch_server(client);
    ADD_FAILURE() << "launch_server succeeded without a server";
  } catch (const QLN::QLNErr& error) {
    EXPECT_EQ(static_cast<int>(error.code), 15);
    EXPECT_EQ(error.message, "Cannot start server");
    EXPECT_EQ(error.details, std::to_string(ERROR_FILE_NOT_FOUND));
  }
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("[QLN] Could not start the server launcher: "), std::string::npos) << console;
  EXPECT_NE(console.find("[QLN] DWORD error 2\n"), std::string::npos) << console;
  EXPECT_FALSE(client.launch_attempted);
}

TEST(Launch, AnUncreatableLogIsReportedAndTheServerStillStarts) {
  Installation installation;
  // A folder where the log file should be: the file cannot be created.
  fs::create_directories(installation.LauncherLog());
  QLN::Rest client;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(QLN::launch_server(client));
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("[QLN] Could not create log file: " + std::to_string(ERROR_ACCESS_DENIED) + "\n"),
            std::string::npos)
      << console;
  EXPECT_TRUE(client.launch_attempted);
}

// The stand-in server writes UTF-8.
fs::path FromUtf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string LineAfter(const std::string& log, const std::string& label) {
  const std::size_t at = log.find(label);
  if (at == std::string::npos) return {};
  const std::size_t start = at + label.size();
  return log.substr(start, log.find('\n', start) - start);
}

// The installation folder comes from the registry as UTF-16; it has to
// reach the narrow calls (the existence checks, CreateProcessA and its
// working folder) in a form they read as the same folder.
TEST(Launch, StartsTheServerFromANonAsciiInstallationFolder) {
  for (const auto& c : windows_test::kNonAsciiFolderNames) {
    Installation installation(c.name);
    QLN::Rest client;
    testing::internal::CaptureStdout();
    try {
      EXPECT_TRUE(QLN::launch_server(client)) << c.what;
    } catch (const QLN::QLNErr& error) {
      ADD_FAILURE() << c.what << ": " << error.message << " " << error.details;
    }
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(console.find("path not found"), std::string::npos) << c.what << "\n"
                                                                 << console;

    const std::string log = LogOnceDone(installation.LauncherLog());
    ASSERT_NE(log.find("done\n"), std::string::npos) << c.what << ": the server did not start: " << log;
    const fs::path server_folder = installation.RootPath() / "QUILLON" / "Server";
    EXPECT_TRUE(fs::equivalent(FromUtf8(LineAfter(log, "working folder: ")), server_folder)) << c.what << "\n"
                                                                                             << log;
    // Python is told the same folder.
    const std::string code = LineAfter(log, "argument: import sys;sys.path.append('");
    EXPECT_TRUE(fs::equivalent(FromUtf8(code.substr(0, code.find('\''))), server_folder)) << c.what << "\n"
                                                                                          << log;
  }
}

}  // namespace
