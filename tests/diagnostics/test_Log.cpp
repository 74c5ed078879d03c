/*
 * Tests the logging module: how a line is formatted, level words and filtering, where the log file
 * lives, how statements reach it, refusal of unsafe or unwritable locations, source tags, timing
 * messages and reading the log's tail. Tests that write make a LogFolder first and move the log's
 * location by setting LOCALAPPDATA or TMPDIR through ScopedEnv. Refusals are checked by capturing
 * stderr with googletest's internal capture.
 */
#include "Log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <cctype>
#include <cstring>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>

#include "../support/LogFolder.h"

namespace {

using testing_support::LogFolder;
using testing_support::ScopedEnv;

// 100-ns ticks of a local calendar time plus extra ticks.
std::int64_t LocalTicks(int year, int month, int day, int hour, int minute, int second,
                        std::int64_t extra_ticks) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // -1 lets mktime decide whether daylight saving applies, so the given wall-clock time is kept in
  // any season.
  fields.tm_isdst = -1;
  // mktime gives whole seconds since the epoch; times 10,000,000 makes 100-ns ticks, and the
  // sub-second part arrives only through extra_ticks.
  return static_cast<std::int64_t>(std::mktime(&fields)) * 10'000'000 + extra_ticks;
}

// "[YYYY-MM-DD HH:MM:SS.uuuuuu] " at the start of a line.
bool HasDateForm(const std::string& line) {
  // A 'd' matches any digit and every other character must match exactly; the form is 29
  // characters long, which is why the level bracket is looked for at offset 29 below.
  const std::string form = "[dddd-dd-dd dd:dd:dd.dddddd] ";
  if (line.size() < form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    // The cast keeps isdigit defined for bytes above 127.
    const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    if (form[i] == 'd' ? !digit : line[i] != form[i]) return false;
  }
  return true;
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream is flushed and closed at the end of this statement; binary mode keeps
  // "\n" unchanged.
  std::ofstream(path, std::ios::binary) << content;
}

TEST(LogLine, FormatsDateMicrosecondsLevelThreadAndMessage) {
  // 5 microseconds and 3 ticks after the second: the ticks are dropped.
  const std::int64_t ticks = LocalTicks(2024, 3, 5, 7, 8, 9, 53);
  // 53 ticks are 5.3 microseconds, printed as 000005; the newline inside the message is kept as
  // is.
  EXPECT_EQ(FormatLogLine(LogLevel::err, ticks, 42, "two\nlines"),
            "[2024-03-05 07:08:09.000005] [err] [thread 42] two\nlines");
  // 9,999,999 ticks are 999,999.9 microseconds: truncated to 999999, never rounded up into the
  // next second.
  EXPECT_EQ(FormatLogLine(LogLevel::info, LocalTicks(1999, 12, 31, 23, 59, 59, 9'999'999), 7, "x"),
            "[1999-12-31 23:59:59.999999] [info] [thread 7] x");
}

TEST(LogLine, LevelWords) {
  // 7 and 255 are not named levels and both read as "unknown".
  const std::pair<int, const char*> cases[] = {
      {0, "trace"},
      {1, "debug"},
      {2, "info"},
      {3, "warn"},
      {4, "err"},
      {5, "critical"},
      {7, "unknown"},
      {255, "unknown"},
  };
  for (const auto& [value, word] : cases) {
    EXPECT_STREQ(LogLevelWord(static_cast<LogLevel>(value)), word) << value;
  }
}

TEST(LogLine, FilterDropsBelowMinimumAndEverythingAtOff) {
  // off as the level never passes, off as the minimum blocks everything, and an unnamed level
  // above critical (9) still passes under info.
  struct Case {
    LogLevel level, minimum;
    bool passes;
  } const cases[] = {
      {LogLevel::trace, LogLevel::info, false},
      {LogLevel::debug, LogLevel::info, false},
      {LogLevel::info, LogLevel::info, true},
      {LogLevel::critical, LogLevel::info, true},
      {LogLevel::off, LogLevel::trace, false},
      {LogLevel::critical, LogLevel::off, false},
      {LogLevel::trace, LogLevel::trace, true},
      {static_cast<LogLevel>(9), LogLevel::info, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogLevelPasses(c.level, c.minimum), c.passes)
        << static_cast<int>(c.level) << " under " << static_cast<int>(c.minimum);
  }
}

TEST(LogStatement, WritesInfoAndAboveWithDefaultConfiguration) {
  LogFolder folder;
  // With the default minimum of info, trace and debug lines are dropped, the source-tagged one
  // included; the off line and the empty critical statement add nothing either.
  LogStatement(LogLevel::trace) << "trace line";
  LogStatement(LogLevel::debug) << "debug line";
  LOG_SOURCE(LogLevel::debug) << "tagged debug line";
  LogStatement(LogLevel::info) << "info " << 1 << ' ' << 2.5;
  LogStatement(LogLevel::warn) << "warn line";
  LogStatement(LogLevel::err) << "err line";
  LogStatement(LogLevel::critical) << "critical line";
  LogStatement(LogLevel::off) << "off line";
  { LogStatement empty(LogLevel::critical); }

  // The empty critical statement wrote no line, so exactly these four messages remain, in order.
  EXPECT_EQ(folder.Messages(), (std::vector<std::string>{"info 1 2.5", "warn line", "err line",
                                                         "critical line"}));
  // On the main thread the OS thread id is the process id.
  const std::string thread = "] [thread " + std::to_string(::getpid()) + "] ";
  const char* levels[] = {"info", "warn", "err", "critical"};
  const std::vector<std::string> lines = folder.Lines();
  ASSERT_EQ(lines.size(), 4u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(HasDateForm(lines[i])) << lines[i];
    // Offset 29 is just past the date prefix; the length covers the level word and its two
    // brackets.
    EXPECT_EQ(lines[i].substr(29, 2 + std::strlen(levels[i])), std::string("[") + levels[i] + "]")
        << lines[i];
    EXPECT_NE(lines[i].find(thread), std::string::npos) << lines[i];
  }
}

TEST(LogStatement, UnwritableFolderDropsLinesSilently) {
  LogFolder folder;
  // A file where the folder should be: the folder cannot be created.
  WriteFile(folder.Root() / "blocker", "not a folder");
  // LOCALAPPDATA points at a regular file, so the log folder cannot be made beneath it; the
  // statement must still not throw, and nothing can be read back.
  ScopedEnv env("LOCALAPPDATA", (folder.Root() / "blocker").string());
  EXPECT_NO_THROW(LogStatement(LogLevel::err) << "lost");
  EXPECT_EQ(ReadRecentLogs(10, 2000), "");
}

TEST(LogStatement, MissingTemporaryDirectoryLosesTheLineWithoutThrowing) {
  LogFolder folder;
  ScopedEnv no_local("LOCALAPPDATA", std::nullopt);
  ScopedEnv bad_temp("TMPDIR", (folder.Root() / "does-not-exist").string());
  // LogDirectory itself throws when TMPDIR names a missing folder, but a log statement swallows
  // that failure.
  EXPECT_THROW(LogDirectory(), std::filesystem::filesystem_error);
  EXPECT_NO_THROW(LogStatement(LogLevel::err) << "lost");
}

TEST(LogFile, WithoutLocalAppDataLivesInTempOrvelWithoutLogsFolder) {
  LogFolder folder;
  ScopedEnv no_local("LOCALAPPDATA", std::nullopt);
  ScopedEnv temp("TMPDIR", folder.Root().string());
  // The new name is restored at the end so later tests find the default "Tintora" file.
  SetLogFileName("Tintora_Adobe");
  LogStatement(LogLevel::info) << "renamed";
  // Without LOCALAPPDATA the file sits directly in TMPDIR/Orvel, with no Logs subfolder.
  const std::filesystem::path expected = folder.Root() / "Orvel" / "Tintora_Adobe.log";
  EXPECT_EQ(LogFilePath(), expected);
  EXPECT_TRUE(std::filesystem::exists(expected));
  EXPECT_FALSE(std::filesystem::exists(folder.Root() / "Orvel" / "Logs"));
  SetLogFileName("Tintora");
}

TEST(LogFile, LocalAppDataHoldsOrvelLogsFolder) {
  LogFolder folder;
  LogStatement(LogLevel::warn) << "here";
  EXPECT_EQ(LogFilePath(), folder.LogFile());
  EXPECT_EQ(folder.Messages(), std::vector<std::string>{"here"});
}

// Another user of the shared temporary folder can plant a link where the
// log will be, or make the folder before the effect does: the log then
// writes and reads nothing there and says so once on the console.
TEST(LogFile, APlantedLinkOrAFolderOthersMayWriteIsRefusedWithOneConsoleLine) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& orvel)> plant;  // given temp/Orvel
    std::string reason;
  } const cases[] = {
      {"link in the log's place",
       [](const std::filesystem::path& orvel) {
         std::filesystem::create_directories(orvel);
         // The link points at the user's file, whose content is checked afterwards to be
         // unchanged.
         std::filesystem::create_symlink(orvel.parent_path() / "victim.txt", orvel / "Tintora.log");
       },
       "/Orvel/Tintora.log is a symbolic link"},
      {"folder writable by everyone",
       [](const std::filesystem::path& orvel) {
         // chmod after creation sets the mode exactly, without the process umask.
         std::filesystem::create_directories(orvel);
         ::chmod(orvel.c_str(), 0777);
       },
       "/Orvel can be written by other users"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogFolder folder;
    ScopedEnv no_local("LOCALAPPDATA", std::nullopt);
    ScopedEnv temp("TMPDIR", folder.Root().string());
    WriteFile(folder.Root() / "victim.txt", "the user's own file\n");
    c.plant(folder.Root() / "Orvel");

    // Both statements run while stderr is captured; the expected output holds one line, so the
    // second refusal must stay silent.
    testing::internal::CaptureStderr();
    LogStatement(LogLevel::err) << "first";
    LogStatement(LogLevel::err) << "second";
    EXPECT_EQ(ReadRecentLogs(10, 2000), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Tintora] Log file refused, nothing is logged there: " + folder.Root().string() + c.reason + "\n");
    std::ifstream victim(folder.Root() / "victim.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "the user's own file\n");
    // symlink_status does not follow links: the planted entry must not have been replaced by a
    // regular file.
    EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(folder.Root() / "Orvel" / "Tintora.log")));
  }
}

TEST(SourceTag, UsesTheBaseNameAfterTheLastSeparator) {
  // Both backslash and slash count as separators.
  EXPECT_EQ(SourceTag("C:\\work\\effect\\RenderFlow.cpp", 120, "UniversalRender"),
            "[RenderFlow.cpp:120:UniversalRender] ");
  EXPECT_EQ(SourceTag("/src/effect/GlobalSetup.cpp", 7, "GlobalSetdown"),
            "[GlobalSetup.cpp:7:GlobalSetdown] ");
  EXPECT_EQ(SourceTag("Plain.cpp", 1, "f"), "[Plain.cpp:1:f] ");
}

TEST(TimingMessage, TruncatesToWholeMilliseconds) {
  // A difference of 1,999,999 gives 1ms and 2,000,000 gives 2ms: 1,000,000 units make a
  // millisecond and any remainder is dropped.
  EXPECT_EQ(TimingMessage("lut_lookup_time", 1'000, 1'000 + 1'999'999), "lut_lookup_time took 1ms");
  EXPECT_EQ(TimingMessage("lut_lookup_time", 0, 2'000'000), "lut_lookup_time took 2ms");
  EXPECT_EQ(TimingMessage("export", 5, 5), "export took 0ms");
}

TEST(ReadRecentLogs, ReturnsTheTailWithinLineAndCharacterLimits) {
  struct Case {
    std::string content;
    std::size_t max_lines, max_chars;
    std::string expected;
  } const cases[] = {
      {"a\nb\nc\n", 10, 2000, "a\nb\nc\n"},  // fewer lines than asked
      {"a\nb\nc\n", 2, 2000, "b\nc\n"},
      {"a\nb\nc\n", 3, 2000, "a\nb\nc\n"},
      {"first\nsecond\n", 1, 2000, "second\n"},
      {"0123456789\nabcdefghij\n", 10, 12, "...cdefghij\n"},  // exactly 12 long
      {"0123456789\n", 10, 11, "0123456789\n"},
      {"no newline at end", 1, 2000, "no newline at end"},
      {"", 10, 2000, ""},
  };
  // In the cut case the content is 22 characters against a limit of 12, so "..." plus the last 9
  // characters fill exactly 12; the 11-character file fits its limit of 11 and gets no marker.
  for (const Case& c : cases) {
    LogFolder folder;
    WriteFile(folder.LogFile(), c.content);
    const std::string tail = ReadRecentLogs(c.max_lines, c.max_chars);
    EXPECT_EQ(tail, c.expected) << c.content << " / " << c.max_lines << " / " << c.max_chars;
    // Every tail fits the character limit, the "..." marker included.
    EXPECT_LE(tail.size(), c.max_chars);
  }
}

TEST(ReadRecentLogs, MissingFileIsEmpty) {
  LogFolder folder;
  EXPECT_EQ(ReadRecentLogs(10, 2000), "");
}

TEST(ReadRecentLogs, LongTailIsCutToExactlyTheMaximum) {
  LogFolder folder;
  // Each line carries over 200 characters, so ten lines exceed 2000 and the tail must be cut.
  for (int i = 0; i < 40; ++i) LogStatement(LogLevel::err) << std::string(200, 'x') << i;
  const std::string tail = ReadRecentLogs(10, 2000);
  ASSERT_EQ(tail.size(), 2000u);
  EXPECT_EQ(tail.substr(0, 3), "...");
  // The cut drops text from the front: the newest line, number 39, ends the tail whole.
  EXPECT_EQ(tail.substr(tail.size() - 4), "x39\n");
}

}  // namespace
