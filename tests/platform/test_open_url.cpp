// Opening a web address: the opener gets the address as one argument, with
// no shell in between.
#include "platform/open_url.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../support/LogFolder.h"

namespace {

using testing_support::ScopedEnv;

// Polls every 10 ms, at most 500 times (about five seconds), then reads whatever is there; a file
// that never appears gives an empty string, so the comparison fails instead of the test hanging.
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
  // The script writes the argument count and the first argument to a side file and only then
  // renames it, so the wait never reads a half-written record.
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << (folder / "partial").string()
                        << "'\nmv '" << (folder / "partial").string() << "' '" << record.string() << "'\n";
  ::chmod(opener.c_str(), 0755);
  ScopedEnv named(platform::kUrlOpenerVariable, opener.string());

  // The address holds &, $(id) and a space, which a shell would split or expand; "1|" followed by
  // the unchanged address shows it arrived as one untouched argument.
  const std::string url = "https://example.invalid/r/plugin-contact?a=1&b=$(id) x";
  ASSERT_TRUE(platform::OpenUrl(url));
  EXPECT_EQ(WaitForFile(record), "1|" + url);
  std::filesystem::remove_all(folder);
}

// An opener named in the variable that does not exist, and an unset variable with PATH pointing
// nowhere, must each make OpenUrl report false.
TEST(OpenUrl, ReportsAMissingOpener) {
  ScopedEnv named(platform::kUrlOpenerVariable, "/nonexistent/opener");
  EXPECT_FALSE(platform::OpenUrl("https://example.invalid/"));
  ScopedEnv no_path("PATH", "/nonexistent");
  ScopedEnv no_replacement(platform::kUrlOpenerVariable, std::nullopt);
  EXPECT_FALSE(platform::OpenUrl("https://example.invalid/"));
}

}  // namespace
