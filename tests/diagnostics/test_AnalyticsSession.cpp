// Analytics and crash reports of the real effect library, driven through
// the stand-in host: the library as a build with a project key makes it
// (pointed at a loopback fake of the service), and the default build.
#include "AE_EffectSuites.h"
#include "DiagnosticsTestSupport.h"
#include "host/Host.h"
#include "platform/FatalFaults.h"

#include <gtest/gtest.h>
#include <sys/file.h>

#include "../support/LogFolder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::FakeIngestionServer;
using test_support::Lines;
using test_support::ReadAll;
using test_support::RunChild;
using testing_support::LogFolder;
using testing_support::ScopedEnv;

using test_support::kTestKey;

// Global set-up installs the crash handler into the per-machine folder.
fs::path MachineCrashFolder() { return platform::DefaultCrashFolder(); }

// Removes both files the crash handler writes and ignores errors, so a missing file is fine. It
// runs before and after each test, and again before each crash case.
void ClearMachineCrashFolder() {
  std::error_code ignored;
  fs::remove(MachineCrashFolder() / "pending_crash.txt", ignored);
  fs::remove(MachineCrashFolder() / "crash_metadata.txt", ignored);
}

// The per-machine folder is one for every test run on the machine, so two
// runs at once (two clones, a sanitizer build beside the normal one) would
// take each other's reports: a test holds this lock while it uses the folder.
class MachineCrashFolderLock {
 public:
  // O_CLOEXEC keeps child processes from inheriting the descriptor; a flock lock belongs to the
  // open file description, so an inherited copy would keep it held. flock blocks until any other
  // holder lets go.
  MachineCrashFolderLock() : fd_(open("/tmp/tintora-tests-machine-crash-folder.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (fd_ < 0 || flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock the machine crash folder");
  }
  // Closing the descriptor releases the lock.
  ~MachineCrashFolderLock() { close(fd_); }
  MachineCrashFolderLock(const MachineCrashFolderLock&) = delete;
  MachineCrashFolderLock& operator=(const MachineCrashFolderLock&) = delete;

 private:
  int fd_;
};

// What a failed check shows: how the child ended, what it said, and what the
// crash folder holds.
std::string Described(const test_support::ChildResult& child) {
  // The error_code overload of directory_iterator puts a listing failure into the message instead
  // of throwing while a check is already failing.
  std::string text = "child status " + std::to_string(child.status) + "\nstdout:\n" + child.out + "stderr:\n" + child.err +
                     "crash folder " + MachineCrashFolder().string() + ":";
  std::error_code failed;
  for (const auto& entry : fs::directory_iterator(MachineCrashFolder(), failed)) {
    text += " " + entry.path().filename().string();
  }
  if (failed) text += " (not listed: " + failed.message() + ")";
  return text + "\n";
}

// Counts the entries of /proc/self/task, one per thread of this process on Linux.
std::size_t ThreadCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Members are built before SetUp and destroyed after TearDown, so both clears of the machine
// folder happen while the lock is held.
class AnalyticsSession : public ::testing::Test {
 protected:
  void SetUp() override { ClearMachineCrashFolder(); }
  void TearDown() override { ClearMachineCrashFolder(); }

  MachineCrashFolderLock machine_folder_;
  LogFolder log_;
};

}  // namespace

TEST_F(AnalyticsSession, KeyedBuildSendsStartOneReportPerFailureAndFinish) {
  FakeIngestionServer server;
  // The environment variable is set before the library loads, so the keyed settings point the
  // client at this test's fake server.
  ScopedEnv ingestion("TINTORA_TEST_INGESTION_HOST", server.host());
  testing::internal::CaptureStdout();
  {
    host::Host host;
    std::string error;
    ASSERT_TRUE(host.Load(KEYED_LIBRARY, error)) << error;
    ASSERT_EQ(host.Run(PF_Cmd_GLOBAL_SETUP).result, PF_Err_NONE);
    // Without the ANSI suite, PF_Cmd_ABOUT fails with PF_Err_BAD_CALLBACK_PARAM.
    host.Faults().MakeSuiteUnavailable(kPFANSISuite, kPFANSISuiteVersion1);
    EXPECT_EQ(host.Run(PF_Cmd_ABOUT).result, PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(host.Run(PF_Cmd_ABOUT).result, PF_Err_BAD_CALLBACK_PARAM);  // the same failure again
    // Faults are cleared so global setdown succeeds and sends plugin_finished.
    host.Faults().Clear();
    EXPECT_EQ(host.Run(PF_Cmd_GLOBAL_SETDOWN).result, PF_Err_NONE);
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find(kTestKey), std::string::npos) << "the key must never be printed";
  // Neither stdout nor the plugin's log file may contain the key.
  EXPECT_EQ(ReadAll(log_.LogFile("Tintora_Adobe")).find(kTestKey), std::string::npos) << "the key must never be logged";
  EXPECT_NE(ReadAll(log_.LogFile("Tintora_Adobe")).find("Analytics initialized"), std::string::npos);

  auto events = server.Events();
  // Two failing ABOUT calls yield a single $exception between start and finish.
  ASSERT_EQ(events.size(), 3u) << out;
  EXPECT_EQ(events[0]["event"], "plugin_started");
  EXPECT_EQ(events[1]["event"], "$exception");
  EXPECT_EQ(events[2]["event"], "plugin_finished");
  const json& started = events[0]["properties"];
  EXPECT_EQ(started["host_app"], "After Effects");
  EXPECT_EQ(started["host_version"], "13.28");
  EXPECT_EQ(started["plugin_name"], "Tintora");
  EXPECT_EQ(started["plugin_version"], "1.4.5");
  EXPECT_EQ(started["qln_client_version"], "4.6");
  EXPECT_EQ(started["$lib"], "Tintora");

  const json& report = events[1]["properties"];
  EXPECT_EQ(report["component"], "EffectMain");
  EXPECT_EQ(report["command"], "PF_Cmd_ABOUT");
  EXPECT_NE(report["recent_logs"].get<std::string>().find("Try Catch Exception code at event PF_Cmd_ABOUT"),
            std::string::npos);
  const json& entry = report["$exception_list"][0];
  EXPECT_EQ(entry["type"], "PF_Err_Exception");
  // The error is sent as its name followed by its numeric code in parentheses.
  EXPECT_EQ(entry["value"], "PF_Err_BAD_CALLBACK_PARAM (516)");
  EXPECT_EQ(entry["mechanism"]["handled"], true);
  // Each event carries the test key from the keyed settings.
  for (const json& event : events) EXPECT_EQ(event["api_key"], kTestKey);
}

TEST_F(AnalyticsSession, DefaultBuildStartsNothingAndSendsNothing) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::size_t threads_before = 0, threads_after_setup = 0;
  {
    host::Host host;
    std::string error;
    ASSERT_TRUE(host.Load(DEFAULT_LIBRARY, error)) << error;
    // The baseline is taken after loading but before global setup, so any thread started by setup
    // would raise the count.
    threads_before = ThreadCount();
    ASSERT_EQ(host.Run(PF_Cmd_GLOBAL_SETUP).result, PF_Err_NONE);
    threads_after_setup = ThreadCount();
    host.Faults().MakeSuiteUnavailable(kPFANSISuite, kPFANSISuiteVersion1);
    // In a keyed build this failure would be reported; here it must send nothing.
    host.Run(PF_Cmd_ABOUT);
    host.Faults().Clear();
    host.Run(PF_Cmd_GLOBAL_SETDOWN);
  }
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[QLN] API key is empty, analytics disabled"), std::string::npos) << err;
  EXPECT_EQ(out.find("[PostHog]"), std::string::npos) << out;
  EXPECT_EQ(err.find("[PostHog]"), std::string::npos) << err;
  EXPECT_EQ(threads_after_setup, threads_before) << "no sender thread without a key";
  EXPECT_NE(ReadAll(log_.LogFile("Tintora_Adobe")).find("Analytics initialization failed"), std::string::npos);
  // No metadata file is written without a key.
  EXPECT_FALSE(fs::exists(MachineCrashFolder() / "crash_metadata.txt"));
}

TEST_F(AnalyticsSession, HostCrashIsReportedByTheNextSession) {
  struct Case {
    const char* how;
    const char* signal;
    const char* detail;  // a line the report must hold
  };
  const Case cases[] = {
      {"null-write", "EXCEPTION", "CODE: 0x0000000B"},
      {"abort", "EXCEPTION", "CODE: 0x00000006"},
      {"throw", "TERMINATE", "MESSAGE: host gave up on the frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    ClearMachineCrashFolder();
    FakeIngestionServer server;
    ScopedEnv ingestion("TINTORA_TEST_INGESTION_HOST", server.host());

    // The child loads the keyed library and crashes in the way named; its first stdout line gives
    // the library's load address.
    auto crashed = RunChild({HOST_CRASH_CHILD, KEYED_LIBRARY, c.how});
    EXPECT_FALSE(crashed.ExitedCleanly()) << Described(crashed);
    ASSERT_EQ(crashed.out.rfind("LIBRARY_BASE 0x", 0), 0u) << Described(crashed);
    // substr(13) skips "LIBRARY_BASE " and keeps the "0x…" text, which is compared with the
    // report's LOAD_ADDR line.
    const std::string library_base = Lines(crashed.out)[0].substr(13);
    fs::path pending = MachineCrashFolder() / "pending_crash.txt";
    ASSERT_TRUE(fs::exists(pending)) << Described(crashed);
    std::vector<std::string> lines = Lines(ReadAll(pending));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], std::string("SIGNAL: ") + c.signal);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.detail), lines.end()) << ReadAll(pending);
    // The report must name the effect library's load address, not that of the executable.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "LOAD_ADDR: " + library_base), lines.end())
        << "the load address is the effect library's\n"
        << ReadAll(pending);
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("EXEC_PATH: ") + HOST_CRASH_CHILD), lines.end());

    // A normal run must send the pending report and then delete it.
    auto next = RunChild({HOST_CRASH_CHILD, KEYED_LIBRARY, "normal"});
    ASSERT_TRUE(next.ExitedCleanly()) << next.out << next.err;
    EXPECT_FALSE(fs::exists(pending));

    std::vector<json> crash_events = server.EventsNamed("$exception");
    // Exactly one crash event per crash.
    ASSERT_EQ(crash_events.size(), 1u);
    const json& properties = crash_events[0]["properties"];
    EXPECT_EQ(properties["crash_from_previous_session"], true);
    EXPECT_EQ(properties["load_address"], library_base);
    EXPECT_EQ(properties["exec_path"], HOST_CRASH_CHILD);
    EXPECT_EQ(properties["host_app"], "After Effects");
    EXPECT_EQ(properties["$exception_list"][0]["type"], c.signal);
  }
}
