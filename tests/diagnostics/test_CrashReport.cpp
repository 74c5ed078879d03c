/*
 * Tests of crash reports: reading the report file back, turning its time into a date, the metadata
 * file, and building the event that a later session sends. ComposeExceptionReport is checked to
 * keep inside a buffer of any size. Real crashes run in CRASH_CHILD processes, which take the fake
 * server's host, a reports folder and a mode; a later "normal" run must send and delete the
 * report. Further tests refuse planted links, pipes, oversized files, files of other users and
 * world-writable folders, turn reports off for paths too long for the crash path's buffer, and
 * check that a second install keeps the first folder.
 */
#include "AnalyticsClient.h"
#include "CrashHandler.h"
#include "CrashReport.h"
#include "DiagnosticsTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

using nlohmann::json;
using test_support::FakeIngestionServer;
using test_support::HasShape;
using test_support::IsPrefixedNumber;
using test_support::Lines;
using test_support::ReadAll;
using test_support::RunChild;
using test_support::TempFolder;

// Wraps the text in a stream, because ParseCrashReport reads lines from a stream.
CrashReport Parse(const std::string& text) {
  std::istringstream lines(text);
  return crash::ParseCrashReport(lines);
}

}  // namespace

// ---- reading a report back ----

TEST(CrashReportFile, ReadsBothFormsAndSkipsWhatItDoesNotKnow) {
  // The exception form. The path keeps its space, and the stack lines, indent included, are joined
  // into message with a newline after each.
  CrashReport exception = Parse(
      "SIGNAL: EXCEPTION\n"
      "CODE: 0x0000000B\n"
      "TIME: 1714558830\n"
      "LOAD_ADDR: 0x5a3c0000\n"
      "MODULE_SIZE: 0x2f000\n"
      "EXEC_PATH: /opt/host/bin/host app\n"
      "STACKTRACE:\n"
      "  Exception at: 0x00007F0012345678\n"
      "  tintora_render [0x00007F0012345678]\n"
      "  0x00007F00AAAA0000\n");
  EXPECT_EQ(exception.signal, "EXCEPTION");
  EXPECT_EQ(exception.time, "1714558830");
  EXPECT_EQ(exception.load_addr, "0x5a3c0000");
  EXPECT_EQ(exception.exec_path, "/opt/host/bin/host app");
  EXPECT_EQ(exception.message,
            "  Exception at: 0x00007F0012345678\n  tintora_render [0x00007F0012345678]\n  0x00007F00AAAA0000\n");

  // In the terminate form, message is the MESSAGE value without its newline.
  CrashReport termination = Parse(
      "SIGNAL: TERMINATE\nTIME: 1714558830\nLOAD_ADDR: 0x1000\nEXEC_PATH: /bin/host\nMESSAGE: bad LUT\n");
  EXPECT_EQ(termination.signal, "TERMINATE");
  EXPECT_EQ(termination.message, "bad LUT");

  // A known line ends the stack; MODULE_SIZE ends it too and is not kept.
  CrashReport interleaved = Parse("STACKTRACE:\n  a 0x1\nMODULE_SIZE: 0x10\n  b 0x2\nSTACKTRACE:\n  c 0x3\n");
  // "  b 0x2" is dropped because MODULE_SIZE ended the stack. The second STACKTRACE line starts
  // appending again after "  a 0x1".
  EXPECT_EQ(interleaved.message, "  a 0x1\n  c 0x3\n");

  // Unknown lines and a lone CODE line fill neither signal nor message.
  CrashReport nothing_known = Parse("garbage\nCODE: 0x1\n");
  EXPECT_EQ(nothing_known.signal, "");
  EXPECT_EQ(nothing_known.message, "");
}

// Epoch seconds become a UTC date with a trailing Z, including negative values and a leap day.
// Text that is not a number, or that overflows, comes back unchanged, and so does an empty string.
TEST(CrashReportFile, TimeLineBecomesUtcDateOrStaysAsItIs) {
  const std::pair<const char*, const char*> cases[] = {
      {"1714558830", "2024-05-01T10:20:30Z"},
      {"0", "1970-01-01T00:00:00Z"},
      {"-1", "1969-12-31T23:59:59Z"},
      {"951782400", "2000-02-29T00:00:00Z"},
      {"yesterday", "yesterday"},
      {"", ""},
      {"99999999999999999999999", "99999999999999999999999"},
  };
  for (const auto& [time, expected] : cases) EXPECT_EQ(crash::CrashTimeText(time), expected) << time;
}

TEST(CrashReportFile, MetadataPathSitsBesideThePendingReport) {
  EXPECT_EQ(crash::PendingPathIn("/var/tmp/reports"), "/var/tmp/reports/pending_crash.txt");
  EXPECT_EQ(crash::MetadataPathFor("/var/tmp/reports/pending_crash.txt"), "/var/tmp/reports/crash_metadata.txt");
  // The pending report's name maps to crash_metadata.txt in the same folder; any other name gets
  // ".metadata" appended.
  EXPECT_EQ(crash::MetadataPathFor("/var/tmp/reports/other.txt"), "/var/tmp/reports/other.txt.metadata");
}

TEST(CrashReportFile, MetadataKeepsLineBreaksAndKeyOrder) {
  TempFolder folder("metadata");
  std::string path = (folder.path() / "crash_metadata.txt").string();
  analytics::Properties written{{"zeta", "last"}, {"alpha", "two\nlines"}, {"empty", ""}, {"eq", "a=b"}};
  ASSERT_TRUE(crash::WriteCrashMetadata(path, written).done);
  // Lines are written sorted by key, whatever the given order. A newline in a value is written as
  // the two characters \n, and "eq=a=b" reads back whole, so the key ends at the first '='.
  EXPECT_EQ(ReadAll(path), "alpha=two\\nlines\nempty=\neq=a=b\nzeta=last\n");
  std::string refusal = "unset";
  EXPECT_EQ(crash::ReadCrashMetadata(path, refusal), written);
  EXPECT_EQ(refusal, "");
  // A missing file gives an empty result and leaves the refusal empty.
  EXPECT_TRUE(crash::ReadCrashMetadata((folder.path() / "missing.txt").string(), refusal).empty());
  EXPECT_EQ(refusal, "") << "a missing file is no reason for alarm";
  // Writing into a folder that does not exist fails rather than creating the folder.
  EXPECT_FALSE(crash::WriteCrashMetadata((folder.path() / "no" / "folder.txt").string(), written).done);
}

// What another user could plant under the names the files use is not
// read: a link (the file behind it stays unread), a pipe (no wait for a
// writer), a file too large to be a report.
TEST(CrashReportFile, PlantedFilesAreRefusedUnread) {
  TempFolder folder("planted_files");
  const std::filesystem::path victim = folder.path() / "victim.txt";
  std::ofstream(victim) << "SIGNAL: EXCEPTION\nsecret=1\n";
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> plant;
    std::string reason;
  } cases[] = {
      {"link", [&](const std::filesystem::path& at) { std::filesystem::create_symlink(victim, at); },
       " is a symbolic link"},
      {"pipe", [](const std::filesystem::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); },
       " is not a regular file"},
      {"large",
       [](const std::filesystem::path& at) {
         // The header plus kCrashFileMaxBytes filler bytes makes the file larger than the limit
         // given in the expected reason.
         std::ofstream(at) << "SIGNAL: EXCEPTION\n"
                           << std::string(crash::kCrashFileMaxBytes, 'x');
       },
       " is larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path planted = folder.path() / (std::string(c.name) + ".txt");
    // Opening a pipe for reading would block until a writer appears, so it must be refused before
    // any open that waits.
    c.plant(planted);
    std::string refusal;
    EXPECT_FALSE(crash::ReadCrashReport(planted.string(), refusal));
    // The refusal is the path followed by the reason; report and metadata reads give the same
    // text.
    EXPECT_EQ(refusal, planted.string() + c.reason);
    refusal.clear();
    EXPECT_TRUE(crash::ReadCrashMetadata(planted.string(), refusal).empty());
    EXPECT_EQ(refusal, planted.string() + c.reason);
  }
  // The file behind the link is left unchanged.
  EXPECT_EQ(ReadAll(victim.string()), "SIGNAL: EXCEPTION\nsecret=1\n");
}

TEST(CrashReportFile, EventFramesAreTheStackLinesHoldingAnAddress) {
  CrashReport report;
  report.signal = "EXCEPTION";
  report.time = "1714558830";
  report.message = "  Exception at: 0x00007F0012345678\n  no address here\n \n  0x00007F00AAAA0000\n";
  // The report has no load address and no exec path, so neither property may appear. The extra
  // properties passed in are merged into the event.
  json properties = crash::CrashEventProperties(json::object(), report, {{"host_app", "After Effects"}});
  EXPECT_EQ(properties["crash_from_previous_session"], true);
  EXPECT_EQ(properties["crash_timestamp"], "2024-05-01T10:20:30Z");
  EXPECT_FALSE(properties.contains("load_address"));
  EXPECT_FALSE(properties.contains("exec_path"));
  EXPECT_EQ(properties["host_app"], "After Effects");
  const json& entry = properties["$exception_list"].at(0);
  EXPECT_EQ(entry["type"], "EXCEPTION");
  EXPECT_EQ(entry["value"], "Application crashed (from previous session)");
  EXPECT_EQ(entry["mechanism"], json({{"handled", false}, {"synthetic", false}}));
  const json& frames = entry["stacktrace"]["frames"];
  // Only the two lines holding an address become frames. The blank line and "no address here" are
  // dropped.
  ASSERT_EQ(frames.size(), 2u);
  // A frame's function is the whole stack line, leading spaces included, marked in_app and
  // unresolved.
  EXPECT_EQ(frames[0], json({{"platform", "custom"},
                             {"lang", "cpp"},
                             {"function", "  Exception at: 0x00007F0012345678"},
                             {"in_app", true},
                             {"resolved", false}}));
  EXPECT_EQ(frames[1]["function"], "  0x00007F00AAAA0000");

  const auto event_frames = [](const CrashReport& report) {
    return crash::CrashEventProperties(json::object(), report, {})["$exception_list"][0]["stacktrace"]["frames"];
  };
  CrashReport termination;
  termination.signal = "TERMINATE";
  termination.message = "std::terminate called";
  // A terminate message without an address gives no frames; one containing "0x0" gives one frame.
  EXPECT_TRUE(event_frames(termination).empty());
  termination.message = "null pointer at 0x0";
  EXPECT_EQ(event_frames(termination).size(), 1u);
}

TEST(CrashReportText, StaysInsideItsBufferHoweverSmall) {
  // Code 11 is expected as CODE: 0x0000000B, and the address 0x1234 padded to 16 hex digits.
  platform::FatalFault fault{11, reinterpret_cast<const void*>(0x1234)};
  for (std::size_t capacity : {1u, 16u, 120u, 300u}) {
    // Eight '#' guard bytes follow each capacity, and none of them may be overwritten.
    std::vector<char> buffer(capacity + 8, '#');
    std::size_t length = crash::ComposeExceptionReport(buffer.data(), capacity, fault);
    // The text, even when cut short, ends with a NUL inside the capacity, so the returned length
    // stays below it.
    EXPECT_LT(length, capacity);
    EXPECT_EQ(buffer[length], '\0');
    for (std::size_t i = capacity; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << "written past the end";
  }
  std::vector<char> full(crash::kReportCapacity);
  std::size_t length = crash::ComposeExceptionReport(full.data(), full.size(), fault);
  std::string text(full.data(), length);
  EXPECT_EQ(text.rfind("SIGNAL: EXCEPTION\nCODE: 0x0000000B\nTIME: ", 0), 0u) << text;
  EXPECT_NE(text.find("STACKTRACE:\n  Exception at: 0x0000000000001234\n"), std::string::npos) << text;
}

// ---- real crashes in child processes ----

namespace {

struct CrashCase {
  const char* how;
  int signal_number;
  const char* signal_line;
  const char* code_or_message;  // the "CODE: " or "MESSAGE: " line
};

// Under the sanitizers their own handlers finish a fault with an exit code.
bool DiedOf(const test_support::ChildResult& child, int signal_number) {
#if defined(__SANITIZE_ADDRESS__)
  (void)signal_number;
  // Under AddressSanitizer only an unclean end is required, not a particular signal.
  return !child.ExitedCleanly();
#else
  return child.Signalled(signal_number);
#endif
}

// Checks the exception layout: seven fixed lines, then "Exception at", then frames.
void ExpectExceptionForm(const std::vector<std::string>& lines, const CrashCase& c) {
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[0], "SIGNAL: EXCEPTION");
  EXPECT_EQ(lines[1], c.code_or_message);
  EXPECT_TRUE(IsPrefixedNumber(lines[2], "TIME: ", 'd')) << lines[2];
  EXPECT_TRUE(IsPrefixedNumber(lines[3], "LOAD_ADDR: 0x", 'h', 8)) << lines[3];
  EXPECT_TRUE(IsPrefixedNumber(lines[4], "MODULE_SIZE: 0x", 'h')) << lines[4];
  EXPECT_EQ(lines[5], std::string("EXEC_PATH: ") + CRASH_CHILD);
  EXPECT_EQ(lines[6], "STACKTRACE:");
  const std::string address = "0xHHHHHHHHHHHHHHHH";
  EXPECT_TRUE(HasShape(lines[7], "  Exception at: " + address)) << lines[7];
  for (std::size_t i = 8; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    bool bare = HasShape(line, "  " + address);
    // A named frame line is a two-space indent, at least one name character, and " [" + address +
    // "]". The three extra characters of " [" and "]" plus the 18-character address give the
    // minimum length.
    bool named = line.size() > 2 + 3 + address.size() && line.rfind("  ", 0) == 0 &&
                 HasShape(line.substr(line.size() - address.size() - 3), " [" + address + "]");
    EXPECT_TRUE(bare || named) << line;
  }
}

}  // namespace

TEST(RealCrash, LeavesAReportThatTheNextStartSendsAndDeletes) {
  const CrashCase cases[] = {
      {"null-write", SIGSEGV, "SIGNAL: EXCEPTION", "CODE: 0x0000000B"},
      {"abort", SIGABRT, "SIGNAL: EXCEPTION", "CODE: 0x00000006"},
      {"throw", SIGABRT, "SIGNAL: TERMINATE", "MESSAGE: matching failed: LUT has 12 values"},
      {"throw-unknown", SIGABRT, "SIGNAL: TERMINATE", "MESSAGE: Unknown exception"},
      {"terminate", SIGABRT, "SIGNAL: TERMINATE", "MESSAGE: std::terminate called"},
  };
  // Each case gets its own server and folder, so no report or event carries over from one case to
  // the next.
  for (const CrashCase& c : cases) {
    SCOPED_TRACE(c.how);
    FakeIngestionServer server;
    TempFolder folder("real_crash");
    std::filesystem::path reports = folder.path() / "CrashReports";
    std::filesystem::path pending = reports / "pending_crash.txt";
    std::filesystem::path metadata = reports / "crash_metadata.txt";

    auto started = std::chrono::system_clock::now();
    auto crashed = RunChild({CRASH_CHILD, server.host(), reports.string(), c.how});
    // Under the sanitizers DiedOf only asks for an unclean end.
    EXPECT_TRUE(DiedOf(crashed, c.signal_number)) << "status " << crashed.status << "\n"
                                                  << crashed.err;
    ASSERT_TRUE(std::filesystem::exists(pending)) << crashed.out << crashed.err;
    ASSERT_TRUE(std::filesystem::exists(metadata));
    std::vector<std::string> lines = Lines(ReadAll(pending));
    if (std::string(c.signal_line) == "SIGNAL: EXCEPTION") {
      ExpectExceptionForm(lines, c);
    } else {
      // The terminate form has five lines and no MODULE_SIZE or stack.
      ASSERT_EQ(lines.size(), 5u);
      EXPECT_EQ(lines[0], "SIGNAL: TERMINATE");
      EXPECT_TRUE(IsPrefixedNumber(lines[1], "TIME: ", 'd')) << lines[1];
      EXPECT_TRUE(IsPrefixedNumber(lines[2], "LOAD_ADDR: 0x", 'h', 8)) << lines[2];
      EXPECT_EQ(lines[3], std::string("EXEC_PATH: ") + CRASH_CHILD);
      EXPECT_EQ(lines[4], c.code_or_message);
    }
    std::string time_line = lines[0] == "SIGNAL: EXCEPTION" ? lines[2] : lines[1];
    // substr(6) skips "TIME: ". The crash time must fall within 5 s of the moment the child was
    // started.
    auto crash_time = std::chrono::system_clock::time_point(std::chrono::seconds(std::stoll(time_line.substr(6))));
    EXPECT_LE(std::chrono::abs(crash_time - started), std::chrono::seconds(5));
    std::string load_line = lines[0] == "SIGNAL: EXCEPTION" ? lines[3] : lines[2];

    auto next = RunChild({CRASH_CHILD, server.host(), reports.string(), "normal"});
    ASSERT_TRUE(next.ExitedCleanly()) << next.err;
    // substr(8) skips "SIGNAL: ", so the console names the signal line's value.
    EXPECT_NE(next.out.find("[PostHog] Found crash report: " + lines[0].substr(8)), std::string::npos) << next.out;
    EXPECT_FALSE(std::filesystem::exists(pending));
    // The new session wrote its own metadata after the pick-up deleted the old.
    EXPECT_TRUE(std::filesystem::exists(metadata));

    std::vector<json> crash_events = server.EventsNamed("$exception");
    ASSERT_EQ(crash_events.size(), 1u);
    const json& properties = crash_events[0]["properties"];
    EXPECT_EQ(properties["crash_from_previous_session"], true);
    EXPECT_TRUE(HasShape(properties["crash_timestamp"].get<std::string>(), "dddd-dd-ddTdd:dd:ddZ"));
    // substr(11) skips "LOAD_ADDR: ".
    EXPECT_EQ(properties["load_address"], load_line.substr(11));
    EXPECT_EQ(properties["exec_path"], CRASH_CHILD);
    EXPECT_EQ(properties["host_app"], "After Effects");
    EXPECT_EQ(properties["host_version"], "13.28");
    EXPECT_EQ(properties["qln_client_version"], "4.6");
    EXPECT_EQ(properties["$lib"], "Tintora");
    const json& entry = properties["$exception_list"][0];
    EXPECT_EQ(entry["type"], lines[0].substr(8));
    EXPECT_EQ(entry["mechanism"]["handled"], false);
    if (lines[0] == "SIGNAL: EXCEPTION") {
      // Every line after "STACKTRACE:", from index 7 on, becomes a frame, so the frame count is
      // the line count less seven.
      EXPECT_EQ(entry["stacktrace"]["frames"].size(), lines.size() - 7);
    } else {
      EXPECT_TRUE(entry["stacktrace"]["frames"].empty());
    }
  }
}

// A second normal start after the pick-up finds nothing, so exactly one crash event is ever sent.
TEST(RealCrash, ASecondStartFindsNothingMore) {
  FakeIngestionServer server;
  TempFolder folder("second_start");
  std::string reports = (folder.path() / "CrashReports").string();
  RunChild({CRASH_CHILD, server.host(), reports, "abort"});
  RunChild({CRASH_CHILD, server.host(), reports, "normal"});
  auto third = RunChild({CRASH_CHILD, server.host(), reports, "normal"});
  EXPECT_EQ(third.out.find("Found crash report"), std::string::npos);
  EXPECT_EQ(server.EventsNamed("$exception").size(), 1u);
}

// The crash path keeps the report's path in a fixed buffer: a folder whose
// report path does not fit turns crash reports off, and the start says so
// instead of claiming an installed handler. One character less still works.
TEST(RealCrash, AReportPathTooLongForTheCrashPathTurnsReportsOffAndSaysWhy) {
  FakeIngestionServer server;
  TempFolder folder("long_path");
  const std::string file_part = "/pending_crash.txt";
  // kPathCapacity - 1 still fits the crash path's buffer; kPathCapacity must turn reports off.
  for (const std::size_t pending_length : {crash::kPathCapacity - 1, crash::kPathCapacity}) {
    SCOPED_TRACE(pending_length);
    // Folders of up to 200 characters until the report path has the length.
    std::string reports = folder.str() + "/" + std::to_string(pending_length);
    while (reports.size() + file_part.size() < pending_length) {
      const std::size_t missing = pending_length - reports.size() - file_part.size();
      // The minus one leaves room for the "/". If exactly one character would then remain, the
      // name is shortened so the next step has two characters, a "/" and one letter. For example,
      // 202 missing gives 199 rather than 200, and then 1.
      std::size_t name = std::min<std::size_t>(missing - 1, 200);
      if (missing - name - 1 == 1) --name;  // leave room for one more folder, never for a bare "/"
      reports += "/" + std::string(name, 'd');
    }
    const std::string pending = reports + file_part;
    ASSERT_EQ(pending.size(), pending_length);

    auto crashed = RunChild({CRASH_CHILD, server.host(), reports, "null-write"});
    EXPECT_TRUE(DiedOf(crashed, SIGSEGV)) << "status " << crashed.status << "\n"
                                          << crashed.err;
    if (pending_length < crash::kPathCapacity) {
      EXPECT_NE(crashed.out.find("[PostHog] Crash handler installed: " + pending + "\n"), std::string::npos)
          << crashed.out;
      EXPECT_TRUE(std::filesystem::exists(pending));
      continue;
    }
    EXPECT_EQ(crashed.out.find("Crash handler installed"), std::string::npos) << crashed.out;
    // The expected message gives the length and the limit, 512 and 511.
    EXPECT_NE(crashed.err.find("[PostHog] Crash reports are off: the report path is 512 characters long, "
                               "more than the 511 the crash handler can hold: " +
                               pending + "\n"),
              std::string::npos)
        << crashed.err;
    // No setCrashMetadata warning, and no files are written.
    EXPECT_EQ(crashed.err.find("setCrashMetadata"), std::string::npos) << crashed.err;
    EXPECT_FALSE(std::filesystem::exists(pending));
    EXPECT_FALSE(std::filesystem::exists(reports + "/crash_metadata.txt"));
  }
}

// ---- a crash folder other users can reach ----

// The machine's crash folder lies under /var/tmp, where any user could put
// files of their own under the names the reports use.
constexpr uid_t kOtherUser = 65534;  // "nobody"
// A group id passed with kOtherUser to chown, making the planted file another user's.
constexpr gid_t kOtherGroup = 65534;

TEST(SharedCrashFolder, PlantedMetadataFilesAreLeftAlone) {
  FakeIngestionServer server;
  TempFolder folder("planted");
  const std::filesystem::path reports = folder.path() / "CrashReports";
  const std::filesystem::path metadata = reports / "crash_metadata.txt";
  std::filesystem::create_directories(reports);

  // A link to a file of this user.
  const std::filesystem::path victim = folder.path() / "victim.txt";
  std::ofstream(victim) << "keep me";
  // The metadata name is a link to a file of this user; the normal run must refuse to write
  // through it.
  std::filesystem::create_symlink(victim, metadata);
  auto linked = RunChild({CRASH_CHILD, server.host(), reports.string(), "normal"});
  ASSERT_TRUE(linked.ExitedCleanly()) << linked.err;
  EXPECT_NE(linked.err.find("[PostHog] Crash metadata not saved: " + metadata.string() + " is a symbolic link\n"),
            std::string::npos)
      << linked.err;
  EXPECT_EQ(ReadAll(victim), "keep me");

  // A file of another user.
  std::filesystem::remove(metadata);
  std::ofstream(metadata) << "theirs=1\n";
  // With the file owned by another user, the run must leave it unchanged and still crash as asked.
  ASSERT_EQ(::chown(metadata.c_str(), kOtherUser, kOtherGroup), 0);
  auto crashed = RunChild({CRASH_CHILD, server.host(), reports.string(), "abort"});
  EXPECT_TRUE(DiedOf(crashed, SIGABRT)) << "status " << crashed.status << "\n"
                                        << crashed.err;
  EXPECT_NE(
      crashed.err.find("[PostHog] Crash metadata not saved: " + metadata.string() + " belongs to another user\n"),
      std::string::npos)
      << crashed.err;
  EXPECT_EQ(ReadAll(metadata), "theirs=1\n");
}

// The next start reads the report and its metadata only as this user's
// own regular files: a link planted in either place is refused and said on
// the console, and nothing behind it is read or sent.
TEST(SharedCrashFolder, PlantedLinksAreNotReadAtTheNextStart) {
  FakeIngestionServer server;
  TempFolder folder("planted_read");
  const std::filesystem::path reports = folder.path() / "CrashReports";
  const std::filesystem::path pending = reports / "pending_crash.txt";
  const std::filesystem::path metadata = reports / "crash_metadata.txt";
  std::filesystem::create_directories(reports);
  const std::string report = "SIGNAL: EXCEPTION\nTIME: 1714558830\nSTACKTRACE:\n  0x00007F0012345678\n";

  // A file of the user's, in the report's form, behind a link.
  const std::filesystem::path victim = folder.path() / "victim.txt";
  std::ofstream(victim) << report;
  // The pending name is a link to a report-shaped file; the next start must not read it or send an
  // event.
  std::filesystem::create_symlink(victim, pending);
  auto linked = RunChild({CRASH_CHILD, server.host(), reports.string(), "normal"});
  ASSERT_TRUE(linked.ExitedCleanly()) << linked.err;
  EXPECT_NE(linked.err.find("[PostHog] Crash report not read: " + pending.string() + " is a symbolic link\n"),
            std::string::npos)
      << linked.err;
  EXPECT_EQ(linked.out.find("Found crash report"), std::string::npos) << linked.out;
  EXPECT_TRUE(server.EventsNamed("$exception").empty());
  EXPECT_EQ(ReadAll(victim.string()), report);

  // A real report, with a link in the metadata's place: the report is sent
  // without what the linked file holds.
  std::filesystem::remove(pending);
  std::ofstream(pending) << report;
  const std::filesystem::path secret = folder.path() / "secret.txt";
  std::ofstream(secret) << "secret=1\n";
  std::filesystem::remove(metadata);
  // A real report with a link at the metadata name: the report is sent, but nothing from the
  // linked file is.
  std::filesystem::create_symlink(secret, metadata);
  auto next = RunChild({CRASH_CHILD, server.host(), reports.string(), "normal"});
  ASSERT_TRUE(next.ExitedCleanly()) << next.err;
  EXPECT_NE(next.err.find("[PostHog] Crash metadata not read: " + metadata.string() + " is a symbolic link\n"),
            std::string::npos)
      << next.err;
  const std::vector<json> events = server.EventsNamed("$exception");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["properties"]["crash_from_previous_session"], true);
  EXPECT_FALSE(events[0]["properties"].contains("secret"));
  EXPECT_EQ(ReadAll(secret.string()), "secret=1\n");
}

TEST(SharedCrashFolder, AFolderOthersMayWriteIntoTurnsCrashReportsOff) {
  FakeIngestionServer server;
  TempFolder folder("open_folder");
  const std::filesystem::path reports = folder.path() / "CrashReports";
  std::filesystem::create_directories(reports);
  // perms::all gives mode 0777, so any user may write into the folder.
  std::filesystem::permissions(reports, std::filesystem::perms::all);

  auto crashed = RunChild({CRASH_CHILD, server.host(), reports.string(), "abort"});
  EXPECT_TRUE(DiedOf(crashed, SIGABRT)) << "status " << crashed.status << "\n"
                                        << crashed.err;
  EXPECT_NE(crashed.err.find("[PostHog] Crash reports are off: " + reports.string() +
                             " can be written by other users\n"),
            std::string::npos)
      << crashed.err;
  // No handler is installed and neither file is written.
  EXPECT_EQ(crashed.out.find("Crash handler installed"), std::string::npos) << crashed.out;
  EXPECT_FALSE(std::filesystem::exists(reports / "pending_crash.txt"));
  EXPECT_FALSE(std::filesystem::exists(reports / "crash_metadata.txt"));
}

// ---- installation within one process ----

TEST(CrashHandlerInstallation, MetadataNeedsTheHandlerAndASecondInstallKeepsTheFirst) {
  FakeIngestionServer server;
  TempFolder first("install_first"), second("install_second");
  PostHogClient client(test_support::TestClientConfig(server.host()));
  ASSERT_TRUE(client.init());

  testing::internal::CaptureStderr();
  // Metadata set before any install only warns and writes nothing.
  client.setCrashMetadata({{"host_app", "After Effects"}});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[PostHog] Warning: setCrashMetadata called before installCrashHandler\n");

  testing::internal::CaptureStdout();
  client.installCrashHandler(first.str());
  client.setCrashMetadata({{"host_app", "After Effects"}});
  // A second install keeps the first folder and prints that path again.
  client.installCrashHandler(second.str());
  std::string out = testing::internal::GetCapturedStdout();
  const std::string first_pending = (first.path() / "pending_crash.txt").string();
  EXPECT_EQ(out,
            "[PostHog] Crash handler installed: " + first_pending + "\n" +
                "[PostHog] Crash metadata saved (1 properties)\n" +
                "[PostHog] Crash handler installed: " + first_pending + "\n");
  EXPECT_EQ(crash::InstalledPendingPath(), first_pending);
  EXPECT_TRUE(std::filesystem::exists(first.path() / "crash_metadata.txt"));
  client.shutdown();
  // No event was captured, so shutdown sends nothing.
  EXPECT_TRUE(server.Requests().empty());
}
