// What the effect learns about the machine on Windows, against the system's
// own records: the version analytics report (the real one, which
// GetVersionEx hides from programs without a manifest), the program's path,
// and the network adapter's hardware address behind the anonymous
// installation id.
#include <winsock2.h>
#include <iphlpapi.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "AnalyticsIdentity.h"
#include "platform/HardwareAddress.h"
#include "platform/HostExecutable.h"
#include "platform/SystemInfo.h"
#include "WindowsTestSupport.h"

namespace {

namespace fs = std::filesystem;

std::optional<DWORD> VersionNumber(const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", name, RRF_RT_REG_DWORD,
                   nullptr, &value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::wstring> VersionText(const wchar_t* name) {
  wchar_t text[64] = {};
  DWORD size = sizeof text;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", name, RRF_RT_REG_SZ,
                   nullptr, text, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(text);
}

// The system's own version record: major and minor numbers (Windows 10 and
// later; older systems keep "CurrentVersion" as "6.1" and the like) and the
// build number.
TEST(SystemInfo, TheOperatingSystemIsNamedWithTheRealVersion) {
  const std::optional<DWORD> major = VersionNumber(L"CurrentMajorVersionNumber");
  const std::optional<DWORD> minor = VersionNumber(L"CurrentMinorVersionNumber");
  const std::optional<std::wstring> version = VersionText(L"CurrentVersion");
  const std::optional<std::wstring> build = VersionText(L"CurrentBuildNumber");
  ASSERT_TRUE(build && ((major && minor) || version)) << "the system keeps no version record";
  const std::wstring major_minor =
      major && minor ? std::to_wstring(*major) + L"." + std::to_wstring(*minor) : *version;
  EXPECT_EQ(platform::OperatingSystemDescription(), "Windows x64 " + windows_test::Utf8(major_minor + L"." + *build));
}

TEST(SystemInfo, TheExecutablePathNamesThisProgram) {
  const std::string path = platform::ExecutablePath();
  const std::string host_path = platform::HostExecutablePath();
  EXPECT_TRUE(fs::path(path).is_absolute()) << path;
  EXPECT_TRUE(fs::equivalent(path, THIS_PROGRAM)) << path;
  EXPECT_EQ(host_path, path);
}

// The adapters as the older IP helper list reports them, in its order.
std::vector<platform::HardwareAddress> SixByteAddressesOfTheAdapters() {
  ULONG size = 0;
  GetAdaptersInfo(nullptr, &size);
  std::vector<unsigned char> buffer(size);
  auto* first = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
  std::vector<platform::HardwareAddress> addresses;
  if (size == 0 || GetAdaptersInfo(first, &size) != NO_ERROR) return addresses;
  for (const IP_ADAPTER_INFO* adapter = first; adapter != nullptr; adapter = adapter->Next) {
    if (adapter->AddressLength != 6) continue;
    platform::HardwareAddress address{};
    std::copy_n(adapter->Address, 6, address.begin());
    addresses.push_back(address);
  }
  return addresses;
}

TEST(HardwareAddress, IsTheFirstAdapterAddressThatIsNotAllZero) {
  const std::vector<platform::HardwareAddress> listed = SixByteAddressesOfTheAdapters();
  const auto first = std::find_if(listed.begin(), listed.end(), [](const platform::HardwareAddress& address) {
    return std::any_of(address.begin(), address.end(), [](std::uint8_t byte) { return byte != 0; });
  });
  const std::optional<platform::HardwareAddress> found = platform::FirstHardwareAddress();
  if (first == listed.end()) {
    EXPECT_FALSE(found.has_value());
    return;
  }
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, *first);
}

// The installation id hashes that address with the system's SHA-256; a
// machine without one falls back on "unknown-" and the time.
TEST(HardwareAddress, TheInstallationIdIsDerivedFromItOrFallsBack) {
  const std::optional<platform::HardwareAddress> address = platform::FirstHardwareAddress();
  const std::optional<std::string> id = analytics::DerivedDistinctId();
  if (!address) {
    EXPECT_FALSE(id.has_value());
    return;
  }
  ASSERT_TRUE(id.has_value());
  EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
      << *id;
  EXPECT_EQ(*id, analytics::HashedIdentity(analytics::IdentitySourceText(*address)));
  EXPECT_EQ(analytics::DerivedDistinctId(), id) << "the same machine, the same id";
}

}  // namespace
