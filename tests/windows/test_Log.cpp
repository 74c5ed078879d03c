// The log file on Windows: under LOCALAPPDATA\Orvel\Logs, lines ending with
// CR LF (text mode), the writing thread's system id; the recent lines read
// back with each CR LF as one end of line; without LOCALAPPDATA, the
// temporary folder's Orvel folder; non-ASCII folders work.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "Log.h"
#include "WindowsTestSupport.h"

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

// The error report sends the last 10 lines: each CR LF counts as one end of
// line, and the text comes back as the lines were logged, with '\n' ends.
TEST(WindowsLog, RecentLogsCarryTheLastLinesOfACrLfFile) {
  ScratchFolder folder("log-recent");
  ScopedEnvironmentVariable local_app_data("LOCALAPPDATA", folder.text());
  for (int i = 1; i <= 14; ++i) LogStatement(LogLevel::err) << "line " << i;
  ASSERT_EQ(ReadWholeFile(LogFilePath()).find("] line 14\r\n"), ReadWholeFile(LogFilePath()).size() - 11)
      << "the file ends its lines with CR LF";

  const std::string tail = ReadRecentLogs(10, 2000);
  std::vector<std::string> messages;
  for (std::size_t start = 0, end; (end = tail.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = tail.substr(start, end - start);
    messages.push_back(line.substr(line.rfind("] ") + 2));
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"line 5", "line 6", "line 7", "line 8", "line 9", "line 10",
                                                "line 11", "line 12", "line 13", "line 14"}))
      << tail;
  EXPECT_EQ(tail.find('\r'), std::string::npos);

  // Cut to the characters asked for, counting each end of line once.
  const std::string cut = ReadRecentLogs(10, 40);
  ASSERT_EQ(cut.size(), 40u);
  EXPECT_EQ(cut.substr(0, 3), "...");
  EXPECT_EQ(cut.substr(3), tail.substr(tail.size() - 37));
  EXPECT_EQ(cut.substr(cut.size() - 10), "] line 14\n");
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
