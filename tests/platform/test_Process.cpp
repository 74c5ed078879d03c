// A detached program's log (the companion's launcher log, in the shared
// temporary folder): created anew for each start where it is safe; where
// another user could have planted it, refused, and the program starts
// without it.
#include "platform/Process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../support/LogFolder.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The text once it shows in the file, or what is there after the wait.
std::string WaitForText(const fs::path& path, const std::string& text) {
  std::string content;
  for (int i = 0; i < 500; ++i) {
    content = ReadAll(path);
    if (content == text) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return content;
}

class DetachedLog : public testing::Test {
 protected:
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // A program that writes one line on its standard output, then leaves
  // the file done beside the test's folders.
  platform::SpawnOutcome Start(const fs::path& log) {
    platform::DetachedProcess process;
    process.executable = "/bin/sh";
    process.arguments = {"-c", "echo started; echo >> '" + (root_ / "done").string() + "'"};
    process.output_log = log.string();
    return platform::SpawnDetached(process);
  }
  const fs::path root_ = testing_support::UniqueTempFolder("detached-log");
};

TEST_F(DetachedLog, ASafeLogIsCreatedAnewForEachStart) {
  const fs::path log = root_ / "Logs" / "launcher.log";
  fs::create_directories(log.parent_path());
  std::ofstream(log) << "output of an earlier start, longer than this one\n";
  const platform::SpawnOutcome outcome = Start(log);
  EXPECT_TRUE(outcome.started);
  EXPECT_TRUE(outcome.log_opened);
  EXPECT_EQ(outcome.log_refusal, "");
  EXPECT_EQ(WaitForText(log, "started\n"), "started\n");
}

TEST_F(DetachedLog, APlantedLinkOrAnOpenFolderIsRefusedAndTheProgramStillStarts) {
  const fs::path victim = root_ / "victim.txt";
  std::ofstream(victim) << "a file the user can write\n";

  const fs::path logs = root_ / "Logs";
  fs::create_directories(logs);
  const fs::path link = logs / "launcher.log";
  fs::create_symlink(victim, link);

  const fs::path open_folder = root_ / "Open";
  fs::create_directories(open_folder);
  ::chmod(open_folder.c_str(), 0777);

  const std::pair<fs::path, std::string> cases[] = {
      {link, link.string() + " is a symbolic link"},
      {open_folder / "launcher.log", open_folder.string() + " can be written by other users"},
  };
  for (const auto& [log, refusal] : cases) {
    SCOPED_TRACE(log);
    const platform::SpawnOutcome outcome = Start(log);
    EXPECT_TRUE(outcome.started);
    EXPECT_FALSE(outcome.log_opened);
    EXPECT_NE(outcome.log_error_number, 0);
    EXPECT_EQ(outcome.log_refusal, refusal);
  }
  EXPECT_EQ(WaitForText(root_ / "done", "\n\n"), "\n\n") << "both programs ran to their end";
  EXPECT_EQ(ReadAll(victim), "a file the user can write\n") << "neither truncated nor written";
  EXPECT_FALSE(fs::exists(open_folder / "launcher.log"));
}

}  // namespace
