/*
 * Runs each kind of fatal fault in a forked child that first installs the platform fault handler.
 * The parent then checks that the handler wrote a marker file and that the child still died of
 * that fault. The callback reaches the child only through globals the parent sets before each
 * EXPECT_EXIT, which the fast death-test style hands down by forking. Further tests cover an
 * earlier SIGSEGV handler still running, a removed handler staying silent, report files being
 * replaced but never written through links or into others' files, the crash folder paths and the
 * fault clock.
 */
#include "platform/FatalFaults.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

// A fixed buffer rather than a std::string, so the handler can use the path without allocating.
// SetUp fills it, and its last byte stays zero as the terminator.
char g_marker_path[512];

// Records which fault arrived and whether its address lies in the code of
// the function that faulted.
const void* g_faulting_function = nullptr;

// Writes the fault code in decimal, a space, then Y or N. The text is built by hand in stack
// buffers because this runs inside the fault handler. For code 6 at 40 bytes into the function it
// writes "6 Y", three bytes.
void RecordFault(const platform::FatalFault& fault) {
  char text[64];
  std::size_t n = 0;
  auto put_number = [&](unsigned long value) {
    char digits[24];
    std::size_t d = 0;
    // Digits come out lowest first and are copied back reversed: 123 gives digits 3, 2, 1 and then
    // the text 123. The do-while still writes "0" for zero.
    do {
      digits[d++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (d > 0) text[n++] = digits[--d];
  };
  put_number(fault.code);
  text[n++] = ' ';
  auto offset = static_cast<const char*>(fault.address) - static_cast<const char*>(g_faulting_function);
  // An address counts as inside only if it lies within the first 512 bytes after the function's
  // start.
  text[n++] = (g_faulting_function != nullptr && offset >= 0 && offset < 512) ? 'Y' : 'N';
  platform::WriteReportFile(g_marker_path, text, n);
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// noinline keeps this a separate function whose address the fault can be matched against. With the
// sanitizers off here, the store reaches the hardware and raises a real SIGSEGV.
__attribute__((noinline, no_sanitize("address", "undefined"))) void WriteThroughNull() {
  volatile int* volatile target = nullptr;
  *target = 1;
}

volatile int g_depth_limit = -1;  // never reached; keeps the recursion finite to the compiler

__attribute__((noinline)) int Recurse(int depth) {
  if (depth == g_depth_limit) return 0;
  // Each frame holds at least 1 KiB, and the addition after the recursive call keeps the call from
  // being turned into a jump, so the stack runs out quickly.
  volatile char room[1024];
  room[0] = static_cast<char>(depth);
  return Recurse(depth + 1) + room[0];
}

void OverflowStack() { std::exit(Recurse(0)); }
void Abort() { std::abort(); }
void SendBus() { raise(SIGBUS); }
void SendIll() { raise(SIGILL); }
void SendFpe() { raise(SIGFPE); }

// Under the sanitizers their own handlers finish a fault with an exit code
// instead of the signal.
bool Died(int status, int signal_number) {
#if defined(__SANITIZE_ADDRESS__)
  (void)signal_number;
  return !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#else
  // Outside the sanitizers the child must have ended by that very signal, so a handler that
  // swallowed the fault and exited normally fails the check.
  return WIFSIGNALED(status) && WTERMSIG(status) == signal_number;
#endif
}

class FatalFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fast style forks without starting the binary anew, so the child inherits g_marker_path
    // and g_faulting_function exactly as the parent set them.
    GTEST_FLAG_SET(death_test_style, "fast");
    folder_ = fs::temp_directory_path() / ("tintora_faults_" + std::to_string(getpid()));
    fs::create_directories(folder_);
    std::string marker = (folder_ / "marker.txt").string();
    std::strncpy(g_marker_path, marker.c_str(), sizeof(g_marker_path) - 1);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
};

struct FaultCase {
  const char* name;
  void (*crash)();
  int signal_number;
  bool address_in_function;
};

}  // namespace

TEST_F(FatalFaults, EachFatalSignalReachesTheHandlerThenEndsTheProcess) {
  const FaultCase cases[] = {
      {"null write", WriteThroughNull, SIGSEGV, true},
      {"stack overflow", OverflowStack, SIGSEGV, false},
      {"abort", Abort, SIGABRT, false},
      {"bus error", SendBus, SIGBUS, false},
      {"illegal instruction", SendIll, SIGILL, false},
      {"arithmetic fault", SendFpe, SIGFPE, false},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Otherwise a marker left by the previous case would let this one pass.
    fs::remove(g_marker_path);
    g_faulting_function = reinterpret_cast<const void*>(c.crash);
    EXPECT_EXIT(
        {
          platform::InstallFatalFaultHandler(RecordFault);
          c.crash();
        },
        [&](int status) { return Died(status, c.signal_number); }, "");
    std::string marker = ReadAll(g_marker_path);
    ASSERT_FALSE(marker.empty()) << "the handler did not run";
    EXPECT_EQ(marker.substr(0, marker.find(' ')), std::to_string(c.signal_number));
    // Only the null write is checked against its own function's address.
    if (c.address_in_function) {
      EXPECT_EQ(marker.back(), 'Y') << "fault address outside the faulting code";
    }
  }
}

namespace {
void ExitWith42(int) { _exit(42); }
}  // namespace

TEST_F(FatalFaults, TheHandlerThatWasThereBeforeStillRuns) {
  g_faulting_function = reinterpret_cast<const void*>(WriteThroughNull);
  // ExitWith42 ends the child at once, so exit code 42 together with a marker shows that
  // RecordFault ran first and then handed the fault on to the earlier handler.
  EXPECT_EXIT(
      {
        signal(SIGSEGV, ExitWith42);
        platform::InstallFatalFaultHandler(RecordFault);
        WriteThroughNull();
      },
      ::testing::ExitedWithCode(42), "");
  EXPECT_FALSE(ReadAll(g_marker_path).empty());
}

TEST_F(FatalFaults, RemovedHandlerNoLongerRuns) {
  EXPECT_EXIT(
      {
        platform::InstallFatalFaultHandler(RecordFault);
        platform::RemoveFatalFaultHandler();
        Abort();
      },
      [](int status) { return Died(status, SIGABRT); }, "");
  // The folder is made anew for each test, so a marker could only have come from this child.
  EXPECT_FALSE(fs::exists(g_marker_path));
}

TEST_F(FatalFaults, ReportFileIsReplacedAndLinksAreNotFollowed) {
  fs::path report = folder_ / "report.txt";
  ASSERT_TRUE(platform::WriteReportFile(report.c_str(), "first, longer text", 18));
  // The second, shorter write leaves only "second", which shows the file is truncated rather than
  // overwritten in place.
  ASSERT_TRUE(platform::WriteReportFile(report.c_str(), "second", 6));
  EXPECT_EQ(ReadAll(report), "second");

  fs::path victim = folder_ / "victim.txt";
  std::ofstream(victim) << "keep me";
  fs::path link = folder_ / "link.txt";
  fs::create_symlink(victim, link);
  EXPECT_FALSE(platform::WriteReportFile(link.c_str(), "overwritten", 11));
  EXPECT_EQ(ReadAll(victim), "keep me");

  EXPECT_FALSE(platform::WriteReportFile((folder_ / "missing" / "x.txt").c_str(), "x", 1));

  // A file another user put in the report's place is not emptied either.
  fs::path theirs = folder_ / "theirs.txt";
  std::ofstream(theirs) << "theirs";
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(platform::WriteReportFile(theirs.c_str(), "overwritten", 11));
  EXPECT_EQ(ReadAll(theirs), "theirs");
}

TEST(CrashFolders, MachineAndUserFolders) {
  EXPECT_EQ(platform::DefaultCrashFolder(), "/var/tmp/Orvel/QUILLON/CrashReports");

  // An absent variable is saved as empty text, and the saved values are put back at the end.
  std::string saved_data_home = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("XDG_DATA_HOME", "/data/home", 1);
  EXPECT_EQ(platform::PerUserCrashFolder("Tintora"), "/data/home/Tintora/CrashReports");
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", "/home/editor", 1);
  EXPECT_EQ(platform::PerUserCrashFolder("Tintora"), "/home/editor/.local/share/Tintora/CrashReports");
  unsetenv("HOME");
  EXPECT_EQ(platform::PerUserCrashFolder("Tintora"), "/tmp/Tintora/CrashReports");
  if (!saved_data_home.empty()) setenv("XDG_DATA_HOME", saved_data_home.c_str(), 1);
  if (!saved_home.empty()) setenv("HOME", saved_home.c_str(), 1);
}

TEST(FaultTime, IsTheWallClockInSeconds) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // Allows two seconds of difference between the two clock readings.
  EXPECT_NEAR(static_cast<double>(platform::FaultTimeSeconds()), static_cast<double>(now), 2.0);
}
