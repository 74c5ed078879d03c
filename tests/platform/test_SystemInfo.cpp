/*
 * Checks the platform description against the kernel's own uname answer, and the executable path
 * against the resolved /proc/self/exe link.
 */
#include "platform/SystemInfo.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <filesystem>

TEST(SystemInfo, DescribesKernelMachineAndRelease) {
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  EXPECT_EQ(platform::OperatingSystemDescription(),
            std::string("Linux ") + names.machine + " " + names.release);
}

TEST(SystemInfo, ExecutablePathNamesThisTestProgram) {
  std::filesystem::path path = platform::ExecutablePath();
  EXPECT_TRUE(path.is_absolute());
  EXPECT_EQ(path, std::filesystem::canonical("/proc/self/exe"));
}
