// The log file on Windows: under LOCALAPPDATA\Orvel\Logs, lines ending with
// CR LF (text mode), the writing thread's system id; without LOCALAPPDATA,
// the temporary folder's Orvel folder; non-ASCII folders work.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "log.h"
#include "windows_test_support.h"

namespace {

namespace fs = std::filesystem;
using windows_test::ReadWholeFile;
using windows_test::ScopedEnvironmentVariable;
using windows_test::ScratchFolder;

TEST(WindowsLog, LinesGoUnderLocalAppDataAndEndWithCrLf) {
  ScratchFolder folder("log");
  ScopedEnvironmentVariable local_app_data("LOCALAPPDATA", folder.text());
  LogStatement(LogLevel::info) << "first";
  LogStatement(LogLevel::err) << "second";
  EXPECT_EQ(LogFilePath(), folder.path() / "Orvel" / "Logs" / "Tintora.log");

  const std::string content = ReadWholeFile(folder.path() / "Orvel" / "Logs" / "Tintora.log");
  const std::regex lines(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}\] \[info\] \[thread (\d+)\] first\r\n)"
                         R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}\] \[err\] \[thread \d+\] second\r\n)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(content, match, lines)) << content;
  EXPECT_EQ(match[1].str(), std::to_string(GetCurrentThreadId()));
}

TEST(WindowsLog, WithoutLocalAppDataTheTemporaryFolderIsUsed) {
  ScratchFolder temp("log-temp");
  ScopedEnvironmentVariable tmp("TMP", temp.text());
  ScopedEnvironmentVariable temp_variable("TEMP", temp.text());
  ScopedEnvironmentVariable local_app_data("LOCALAPPDATA", std::nullopt);
  LogStatement(LogLevel::warn) << "in temp";
  EXPECT_NE(ReadWholeFile(temp.path() / "Orvel" / "Tintora.log").find("] in temp\r\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(temp.path() / "Orvel" / "Logs"));
}

// LOCALAPPDATA of a user whose name is not ASCII; the variable is read in
// the system's narrow code page and converted back for the file name.
TEST(WindowsLog, ANonAsciiFolderHoldsTheLog) {
  ScratchFolder folder("log");
  const fs::path local = folder.path() / fs::path(L"Zo\u00e9") / L"AppData" / L"Local";
  fs::create_directories(local);
  ScopedEnvironmentVariable local_app_data("LOCALAPPDATA", std::nullopt);  // restored at the end
  _wputenv_s(L"LOCALAPPDATA", local.wstring().c_str());
  SetEnvironmentVariableW(L"LOCALAPPDATA", local.wstring().c_str());
  LogStatement(LogLevel::info) << "non-ASCII folder";
  EXPECT_NE(ReadWholeFile(local / "Orvel" / "Logs" / "Tintora.log").find("] non-ASCII folder\r\n"),
            std::string::npos);
  EXPECT_NE(ReadRecentLogs(10, 2000).find("] non-ASCII folder"), std::string::npos);
}

}  // namespace
