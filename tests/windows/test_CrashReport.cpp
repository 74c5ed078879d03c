// A crash on Windows for real: a child process that starts analytics with
// the crash handler, as global set-up does, then dies of an access
// violation or an uncaught exception. The unhandled-exception filter (or the
// terminate handler) leaves the pending report, hands the crash on to the
// filter the host had set, and the next start picks the report up and
// deletes it.
#include <windows.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/RunProgram.h"
#include "WindowsTestSupport.h"

namespace {

namespace fs = std::filesystem;
using windows_test::ReadWholeFile;
using windows_test::ScratchFolder;

// Events go to a closed loopback port: they fail at once and nothing leaves
// the machine.
constexpr const char* kUnreachableIngestion = "http://127.0.0.1:9";

platform::ProgramOutcome RunChild(const ScratchFolder& folder, const std::string& how) {
  return platform::RunProgram(CRASH_CHILD, {kUnreachableIngestion, folder.text(), how});
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

class CrashReport : public testing::Test {
 protected:
  // No crash dialog and no debugger for the children (they inherit it).
  void SetUp() override { SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX); }
  fs::path Pending() const { return folder_.path() / "pending_crash.txt"; }
  ScratchFolder folder_{"crash"};
};

TEST_F(CrashReport, AnAccessViolationLeavesTheExceptionForm) {
  const auto before = static_cast<long long>(time(nullptr));
  const platform::ProgramOutcome child = RunChild(folder_, "null-write");
  ASSERT_TRUE(child.started) << "error " << child.error_number;
  EXPECT_EQ(static_cast<DWORD>(child.exit_code), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));

  const std::vector<std::string> lines = Lines(ReadWholeFile(Pending()));
  ASSERT_GE(lines.size(), 9u) << ReadWholeFile(Pending());
  EXPECT_EQ(lines[0], "SIGNAL: EXCEPTION");
  EXPECT_EQ(lines[1], "CODE: 0xC0000005");
  ASSERT_TRUE(std::regex_match(lines[2], std::regex("TIME: \\d+"))) << lines[2];
  const long long crash_time = std::stoll(lines[2].substr(6));
  EXPECT_GE(crash_time, before);
  EXPECT_LE(crash_time, static_cast<long long>(time(nullptr)));
  EXPECT_TRUE(std::regex_match(lines[3], std::regex("LOAD_ADDR: 0x[1-9a-f][0-9a-f]*"))) << lines[3];
  EXPECT_TRUE(std::regex_match(lines[4], std::regex("MODULE_SIZE: 0x[1-9a-f][0-9a-f]*"))) << lines[4];
  ASSERT_EQ(lines[5].rfind("EXEC_PATH: ", 0), 0u) << lines[5];
  EXPECT_TRUE(fs::equivalent(lines[5].substr(11), CRASH_CHILD)) << lines[5];
  EXPECT_EQ(lines[6], "STACKTRACE:");
  EXPECT_TRUE(std::regex_match(lines[7], std::regex("  Exception at: 0x[0-9A-F]{16}"))) << lines[7];
  // Frames: a symbol with its address, or a bare address.
  const std::regex frame("  (.+ \\[0x[0-9A-Fa-f]+\\]|0x[0-9A-Fa-f]+)");
  std::string frames;
  for (std::size_t i = 8; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], frame)) << lines[i];
    frames += lines[i] + "\n";
  }
  // The symbol engine names the crashing function (DWARF debug information).
  EXPECT_NE(frames.find("WriteThroughNull"), std::string::npos) << frames;
}

TEST_F(CrashReport, AnUncaughtExceptionLeavesTheTerminationForm) {
  const platform::ProgramOutcome child = RunChild(folder_, "throw");
  ASSERT_TRUE(child.started) << "error " << child.error_number;
  EXPECT_NE(child.exit_code, 0);
  const std::vector<std::string> lines = Lines(ReadWholeFile(Pending()));
  ASSERT_EQ(lines.size(), 5u) << ReadWholeFile(Pending());
  EXPECT_EQ(lines[0], "SIGNAL: TERMINATE");
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("TIME: \\d+"))) << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], std::regex("LOAD_ADDR: 0x[1-9a-f][0-9a-f]*"))) << lines[2];
  EXPECT_EQ(lines[3].rfind("EXEC_PATH: ", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4], "MESSAGE: matching failed: LUT has 12 values");
}

// A host's own crash handling stays in place: its filter, set before the
// effect's, runs after the report is written and decides how the process
// ends.
TEST_F(CrashReport, TheHostsOwnFilterRunsAfterTheReport) {
  const fs::path record = folder_.path() / "host record.txt";
  const platform::ProgramOutcome child =
      platform::RunProgram(HOST_FILTER_CRASH_CHILD, {folder_.text(), record.string()});
  ASSERT_TRUE(child.started) << "error " << child.error_number;
  EXPECT_EQ(child.exit_code, 77) << "the host's filter ended the process";
  EXPECT_EQ(ReadWholeFile(record), "host filter: code 0xC0000005, report written\n");
  const std::vector<std::string> lines = Lines(ReadWholeFile(Pending()));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "SIGNAL: EXCEPTION");
  EXPECT_EQ(lines[1], "CODE: 0xC0000005");
}

TEST_F(CrashReport, TheNextStartPicksTheReportUpAndDeletesIt) {
  ASSERT_TRUE(RunChild(folder_, "null-write").started);
  ASSERT_TRUE(fs::exists(Pending()));
  const platform::ProgramOutcome next = RunChild(folder_, "normal");
  EXPECT_EQ(next.exit_code, 0);
  EXPECT_NE(next.output.find("[PostHog] Found crash report: EXCEPTION"), std::string::npos) << next.output;
  EXPECT_NE(next.output.find("[PostHog] Queued crash report: EXCEPTION"), std::string::npos) << next.output;
  EXPECT_FALSE(fs::exists(Pending()));
}

}  // namespace
