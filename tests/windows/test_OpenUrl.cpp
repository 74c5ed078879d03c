// Opening the help page for real: the shell's "open" verb (ShellExecuteA)
// hands the address to the program registered for its scheme, whole; an
// address nobody handles is reported; TINTORA_URL_OPENER, which replaces the
// opener on Linux, changes nothing here. The registered
// program is a recorder on a scheme of the tests' own, so no browser starts
// and nothing leaves the machine.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/OpenUrl.h"
#include "WindowsTestSupport.h"

namespace {

using windows_test::ReadWholeFile;
using windows_test::ScopedEnvironmentVariable;
using windows_test::ScratchFolder;
using windows_test::WaitFor;

constexpr const wchar_t* kScheme = L"tintora-test";

// The shell's association of kScheme with the recorder, removed at the end.
class ScopedUrlScheme {
 public:
  ScopedUrlScheme() {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CLASSES_ROOT, kScheme, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegSetValueExW(key, L"URL Protocol", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t));
    HKEY command = nullptr;
    RegCreateKeyExW(key, L"shell\\open\\command", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &command, nullptr);
    const std::wstring line = L"\"" + windows_test::Wide(URL_RECORDER) + L"\" \"%1\"";
    RegSetValueExW(command, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(line.c_str()),
                   static_cast<DWORD>((line.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(command);
    RegCloseKey(key);
  }
  ~ScopedUrlScheme() { RegDeleteTreeW(HKEY_CLASSES_ROOT, kScheme); }
  ScopedUrlScheme(const ScopedUrlScheme&) = delete;
  ScopedUrlScheme& operator=(const ScopedUrlScheme&) = delete;
};

// Where the recorder writes what it was started with; a new file per start.
class Record {
 public:
  Record() : variable_("TINTORA_TEST_RECORD", (folder_.path() / "record.txt").string()) {}
  // The recorder's lines once it is done, or what there is after the wait.
  std::string Lines() const {
    std::string text;
    WaitFor([&] {
      text = ReadWholeFile(folder_.path() / "record.txt");
      return text.find("done\n") != std::string::npos;
    });
    return text;
  }

 private:
  ScratchFolder folder_{"open-url"};
  ScopedEnvironmentVariable variable_;
};

TEST(OpenUrl, TheShellHandsTheWholeAddressToTheProgramOfItsScheme) {
  ScopedUrlScheme scheme;
  const char* addresses[] = {
      // The help page's shape: path, query keys joined by '&'.
      "tintora-test://help.invalid/r/plugin-contact?plugin_name=Tintora&version=1.4.5&host_app=ae23"
      "&app_version=2024&os=windows&arch=x64",
      "tintora-test://help.invalid/a%20b?q=%22x%22#part",
  };
  for (const char* address : addresses) {
    Record record;
    EXPECT_TRUE(platform::OpenUrl(address)) << address;
    EXPECT_EQ(record.Lines(), std::string("argument: ") + address + "\ndone\n");
  }
}

TEST(OpenUrl, AnAddressNoProgramHandlesIsReported) {
  EXPECT_FALSE(platform::OpenUrl("tintora-unhandled://help.invalid/"));
}

// The Linux library's replacement opener is not a Windows setting: with the
// variable naming a program that does not exist, the shell still opens the
// address.
TEST(OpenUrl, TheLinuxOpenerVariableChangesNothing) {
  ScopedUrlScheme scheme;
  ScratchFolder folder("open-url-variable");
  ScopedEnvironmentVariable replacement("TINTORA_URL_OPENER", (folder.path() / "missing.exe").string());
  Record record;
  const std::string address = "tintora-test://help.invalid/r/plugin-contact?os=windows";
  EXPECT_TRUE(platform::OpenUrl(address));
  EXPECT_EQ(record.Lines(), "argument: " + address + "\ndone\n");
}

}  // namespace
