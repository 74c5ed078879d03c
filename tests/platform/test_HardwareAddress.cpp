/*
 * Compares the platform's first hardware address with the kernel's own list under /sys/class/net.
 * It also checks that a fresh network namespace holding only loopback yields no address at all.
 */
#include "platform/HardwareAddress.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

std::string ReadFirstLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string AsText(const platform::HardwareAddress& address) {
  std::ostringstream text;
  for (std::size_t i = 0; i < address.size(); ++i) {
    char part[4];
    // Each byte becomes two lowercase hex digits, and the pairs are joined by colons, so bytes 2
    // and 171 start "02:ab". part holds the two digits and the terminator.
    std::snprintf(part, sizeof(part), "%02x", address[i]);
    text << (i ? ":" : "") << part;
  }
  return text.str();
}

// The kernel's own view: the first interface, by index, with a 6-byte
// address that is not all zero.
std::string FirstAddressFromSysfs() {
  std::map<int, std::string> by_index;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net")) {
    std::string address = ReadFirstLine(entry.path() / "address");
    // Seventeen characters is six bytes written as hex pairs with five colons. Other lengths and
    // the all-zero loopback address are skipped.
    if (address.size() != 17 || address == "00:00:00:00:00:00") continue;
    by_index[std::stoi(ReadFirstLine(entry.path() / "ifindex"))] = address;
  }
  // The map is ordered by interface index, so begin() gives the lowest-numbered adapter.
  return by_index.empty() ? std::string() : by_index.begin()->second;
}

}  // namespace

TEST(HardwareAddress, IsTheFirstNonZeroAdapterAddress) {
  auto address = platform::FirstHardwareAddress();
  std::string expected = FirstAddressFromSysfs();
  if (expected.empty()) {
    EXPECT_FALSE(address.has_value());
    return;
  }
  ASSERT_TRUE(address.has_value());
  EXPECT_EQ(AsText(*address), expected);
}

TEST(HardwareAddress, NoneInANetworkNamespaceWithOnlyLoopback) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A user namespace lets an unprivileged process create the network namespace. Exit code 77
    // tells the parent this was not possible. _exit keeps the forked copy from running the test
    // framework's exit handlers.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) _exit(77);
    _exit(platform::FirstHardwareAddress().has_value() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "network namespaces are not available here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the loopback adapter's all-zero address was taken";
}
