/*
 * Checks that the reported executable path names this test binary and is the same file as
 * /proc/self/exe.
 */
#include "platform/HostExecutable.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(HostExecutable, IsThisTestProgram) {
  const std::string path = platform::HostExecutablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(std::filesystem::path(path).filename(), "platform_test_HostExecutable");
  EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));
}
