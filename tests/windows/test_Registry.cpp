// The installation root from the current user's real registry: HKCU
// "Software\Orvel" "InstallPath", read as UTF-16 whatever the value's type,
// up to its first NUL, at most 2048 bytes, and handed on in a form the
// narrow calls read; the default folder and a console line when the key or
// the value is missing.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "qln/Launch.h"
#include "WindowsTestSupport.h"

namespace {

using platform::RegistryReadStatus;
using windows_test::ScopedOrvelKey;
using windows_test::ScratchFolder;
namespace fs = std::filesystem;

constexpr const char* kKeyMissingLine =
    "[QLN] Could not open registry key: Software\\Orvel. Using the default path: C:\\Program Files\\Orvel\n";
constexpr const char* kValueMissingLine =
    "[QLN] Could not read registry value: InstallPath. Using the default path: C:\\Program Files\\Orvel\n";

std::string InstallRootWithConsole(std::string& console) {
  testing::internal::CaptureStdout();
  std::string root = QLN::install_root();
  console = testing::internal::GetCapturedStdout();
  return root;
}

TEST(Registry, WithoutTheKeyOrTheValueTheDefaultFolderIsUsed) {
  const struct {
    const char* what;
    void (*prepare)(ScopedOrvelKey&);
    RegistryReadStatus status;
    const char* console;
  } cases[] = {
      {"no key", [](ScopedOrvelKey& orvel) { orvel.RemoveKey(); }, RegistryReadStatus::KeyNotFound,
       kKeyMissingLine},
      {"a key without the value",
       [](ScopedOrvelKey& orvel) {
         orvel.SetText(L"D:\\Elsewhere");
         orvel.RemoveValue();
       },
       RegistryReadStatus::ValueNotFound, kValueMissingLine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedOrvelKey orvel;
    c.prepare(orvel);
    EXPECT_EQ(platform::ReadCurrentUserText("Software\\Orvel", "InstallPath").status, c.status);
    std::string console;
    EXPECT_EQ(InstallRootWithConsole(console), "C:\\Program Files\\Orvel\\");
    EXPECT_EQ(console, c.console);
  }
}

TEST(Registry, TheValueIsReadAsTextUpToItsFirstNul) {
  struct Case {
    const char* what;
    DWORD type;
    std::wstring stored;  // the raw UTF-16 stored, NULs included
    std::string root;     // what install_root() answers, in UTF-8
  };
  const std::wstring at_limit(1023, L'x');  // 1023 characters and the NUL: 2048 bytes
  const Case cases[] = {
      {"plain text", REG_SZ, std::wstring(L"D:\\Tools\\Orvel") + L'\0', "D:\\Tools\\Orvel\\"},
      {"ends with a separator", REG_SZ, std::wstring(L"D:\\Tools\\Orvel\\") + L'\0', "D:\\Tools\\Orvel\\"},
      {"type not checked: unexpanded", REG_EXPAND_SZ, std::wstring(L"%ProgramFiles%\\Orvel") + L'\0',
       "%ProgramFiles%\\Orvel\\"},
      {"type not checked: first of several", REG_MULTI_SZ, std::wstring(L"E:\\First\0E:\\Second\0\0", 21),
       "E:\\First\\"},
      {"stored without a terminating NUL", REG_BINARY, L"F:\\Raw", "F:\\Raw\\"},
      {"exactly 2048 bytes", REG_SZ, at_limit + L'\0', std::string(1023, 'x') + "\\"},
      {"empty", REG_SZ, std::wstring(1, L'\0'), ""},
  };
  for (const Case& c : cases) {
    ScopedOrvelKey orvel;
    orvel.SetBytes(c.type, c.stored.data(), c.stored.size() * sizeof(wchar_t));
    std::string console;
    EXPECT_EQ(InstallRootWithConsole(console), c.root) << c.what;
    EXPECT_EQ(console, "") << c.what;
  }
}

TEST(Registry, AValueLongerThan2048BytesCannotBeRead) {
  ScopedOrvelKey orvel;
  orvel.SetText(std::wstring(1024, L'y'));  // 2050 bytes with the NUL
  EXPECT_EQ(platform::ReadCurrentUserText("Software\\Orvel", "InstallPath").status,
            RegistryReadStatus::ValueNotFound);
  std::string console;
  EXPECT_EQ(InstallRootWithConsole(console), "C:\\Program Files\\Orvel\\");
  EXPECT_EQ(console, kValueMissingLine);
}

bool IsFolder(const std::string& narrow_path) {
  const DWORD attributes = GetFileAttributesA(narrow_path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Narrow calls read text in the ANSI code page, not UTF-8: the root must
// name the stored folder to them, whether or not the code page has its
// letters.
TEST(Registry, ANonAsciiFolderIsNamedSoThatNarrowCallsFindIt) {
  for (const auto& c : windows_test::kNonAsciiFolderNames) {
    ScratchFolder scratch("registry");
    const fs::path folder = scratch.path() / c.name;
    fs::create_directories(folder);
    ScopedOrvelKey orvel;
    orvel.SetText(folder.wstring());
    std::string console;
    const std::string root = InstallRootWithConsole(console);
    EXPECT_EQ(console, "") << c.what;
    ASSERT_FALSE(root.empty()) << c.what;
    EXPECT_EQ(root.back(), '\\') << c.what;
    EXPECT_TRUE(IsFolder(root)) << c.what << ": " << root;
    EXPECT_TRUE(fs::equivalent(fs::path(root.substr(0, root.size() - 1)), folder)) << c.what << ": " << root;
  }
}

// A folder that is not there keeps its letters where the code page has
// them, and never turns into a look-alike folder that is there.
TEST(Registry, AMissingNonAsciiFolderIsNeverTakenForALookAlike) {
  ScratchFolder scratch("registry");
  fs::create_directories(scratch.path() / "Bialystok");
  ScopedOrvelKey orvel;
  orvel.SetText((scratch.path() / L"Bia\u0142ystok").wstring());
  std::string console;
  const std::string root = InstallRootWithConsole(console);
  EXPECT_FALSE(IsFolder(root)) << root;

  orvel.SetText(L"D:\\St\u00fcdio");
  const std::string kept = InstallRootWithConsole(console);
  std::wstring read_back(kept.size(), L'\0');
  read_back.resize(static_cast<std::size_t>(MultiByteToWideChar(
      CP_ACP, 0, kept.data(), static_cast<int>(kept.size()), read_back.data(), static_cast<int>(read_back.size()))));
  EXPECT_EQ(read_back, L"D:\\St\u00fcdio\\");
}

}  // namespace
