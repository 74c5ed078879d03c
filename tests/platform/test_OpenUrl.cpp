// Opening a web address: the opener gets the address as one argument, with
// no shell in between.
#include "platform/OpenUrl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <cerrno>
#include <cstdlib>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../support/LogFolder.h"

namespace {

using testing_support::ScopedEnv;

std::string WaitForFile(const std::filesystem::path& path) {
  for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(OpenUrl, HandsTheAddressToTheOpenerAsOneArgument) {
  const auto folder = testing_support::UniqueTempFolder("open-url");
  const auto record = folder / "seen";
  const auto opener = folder / "opener";
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << (folder / "partial").string()
                        << "'\nmv '" << (folder / "partial").string() << "' '" << record.string() << "'\n";
  ::chmod(opener.c_str(), 0755);
  ScopedEnv named(platform::kUrlOpenerVariable, opener.string());

  const std::string url = "https://example.invalid/r/plugin-contact?a=1&b=$(id) x";
  ASSERT_TRUE(platform::OpenUrl(url));
  EXPECT_EQ(WaitForFile(record), "1|" + url);
  std::filesystem::remove_all(folder);
}

// Each press of Help starts an opener; none may stay behind as a child of
// the host (a zombie once it ends), and the press must not wait for it.
TEST(OpenUrl, LeavesNoChildBehindAndDoesNotWaitForTheOpener) {
  const auto folder = testing_support::UniqueTempFolder("open-url");
  const auto opener = folder / "opener";
  const auto started = folder / "started";
  // It reports its process id and keeps running, as a browser does.
  std::ofstream(opener) << "#!/bin/sh\necho $$ > '" << (folder / "partial").string() << "'\nmv '"
                        << (folder / "partial").string() << "' '" << started.string() << "'\nexec sleep 30\n";
  ::chmod(opener.c_str(), 0755);
  ScopedEnv named(platform::kUrlOpenerVariable, opener.string());

  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(platform::OpenUrl("https://example.invalid/"));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  const pid_t running = static_cast<pid_t>(std::atol(WaitForFile(started).c_str()));
  ASSERT_GT(running, 0);
  EXPECT_EQ(::kill(running, SIGTERM), 0);
  std::filesystem::remove_all(folder);
}

TEST(OpenUrl, ReportsAMissingOpener) {
  ScopedEnv named(platform::kUrlOpenerVariable, "/nonexistent/opener");
  EXPECT_FALSE(platform::OpenUrl("https://example.invalid/"));
  ScopedEnv no_path("PATH", "/nonexistent");
  ScopedEnv no_replacement(platform::kUrlOpenerVariable, std::nullopt);
  EXPECT_FALSE(platform::OpenUrl("https://example.invalid/"));
}

}  // namespace
