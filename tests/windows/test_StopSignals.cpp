// Ctrl-C on the Windows console: the first press only raises the flag the
// work checks; a second one, for work stuck in a step that does not check
// it, removes the temporary outputs still there, ends the helper process the
// run started and ends the process with 130; inside a step that cannot
// check the flag the first press does that at once, after its farewell.
//
// Each case runs in a child process of this program (the handler is per
// process) that presses Ctrl-C itself with GenerateConsoleCtrlEvent. The
// event goes to every process of the console, so this program and the
// helper swallow it. It needs a console: under Wine the test runs inside a
// pseudo-terminal (tests/windows/CMakeLists.txt).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/OutputFile.h"
#include "platform/StopSignals.h"

namespace {

namespace fs = std::filesystem;

// What a child does: its first argument names the case, the second the
// folder it works in.
constexpr const char* kPressTwice = "--press-twice";
constexpr const char* kPressTwiceWithHelper = "--press-twice-with-helper";
constexpr const char* kPressTwiceSparingHelper = "--press-twice-sparing-helper";
constexpr const char* kPressInSection = "--press-in-section";
constexpr const char* kPressAfterSection = "--press-after-section";
constexpr const char* kHelper = "--helper";

// Exit statuses of a child that did not end the way a stop ends it.
constexpr int kSetUpFailed = 10;
constexpr int kFlagNotRaised = 11;
constexpr int kNotEnded = 12;

BOOL WINAPI SwallowConsoleEvent(DWORD) { return TRUE; }

bool PressCtrlC() { return GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0; }

// The handler runs on a thread the system starts for it.
bool WaitForFlag(int expected) {
  for (int i = 0; i < 1000; ++i) {
    if (platform::StopRequested() == expected) return true;
    Sleep(10);
  }
  return false;
}

int PressTwice(const fs::path& folder, const std::string& helper_case) {
  platform::CatchStopSignals();
  if (!helper_case.empty()) {
    std::ifstream pid_text(folder / "helper.pid");
    long long helper = 0;
    pid_text >> helper;
    platform::EndAtSecondStop((folder / "helper.pid").string(), helper_case == kPressTwiceSparingHelper ? helper : 0);
  }
  platform::OutputFile output;
  std::string error;
  if (!output.Open(folder / "graded.mp4", error) || !output.WriteText("frames") || platform::StopRequested() != 0) {
    return kSetUpFailed;
  }
  if (!PressCtrlC()) return kSetUpFailed;
  if (!WaitForFlag(platform::kInterruptSignal)) return kFlagNotRaised;
  if (!PressCtrlC()) return kSetUpFailed;
  Sleep(20000);  // the handler ends the process
  return kNotEnded;
}

int PressInSection(const fs::path& folder) {
  platform::CatchStopSignals();
  platform::OutputFile output;
  std::string error;
  if (!output.Open(folder / "graded.mp4", error)) return kSetUpFailed;
  const platform::StopEndsAtOnce section("farewell to Ctrl-C", "farewell to Ctrl-Break");
  if (!PressCtrlC()) return kSetUpFailed;
  Sleep(20000);  // the handler ends the process
  return kNotEnded;
}

int PressAfterSection() {
  platform::CatchStopSignals();
  { const platform::StopEndsAtOnce section("farewell to Ctrl-C", "farewell to Ctrl-Break"); }
  if (!PressCtrlC()) return kSetUpFailed;
  return WaitForFlag(platform::kInterruptSignal) ? 0 : kFlagNotRaised;
}

// Stands in for the companion server a run started.
int Helper(const fs::path& folder) {
  SetConsoleCtrlHandler(SwallowConsoleEvent, TRUE);
  std::ofstream(folder / "helper.ready") << "ready\n";
  Sleep(60000);
  return 0;
}

// The exit status of the child case `which`, or -1 when it names none.
int RunChild(const std::string& which, const fs::path& folder) {
  if (which == kHelper) return Helper(folder);
  if (which == kPressInSection) return PressInSection(folder);
  if (which == kPressAfterSection) return PressAfterSection();
  if (which == kPressTwice) return PressTwice(folder, "");
  if (which == kPressTwiceWithHelper || which == kPressTwiceSparingHelper) return PressTwice(folder, which);
  return -1;
}

std::wstring ThisProgram() {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

// A child of this program on the same console; its standard error goes to
// `stderr_file` when one is given.
class Child {
 public:
  Child(const char* which, const fs::path& folder, const fs::path& stderr_file = {}) {
    std::wstring command = L"\"" + ThisProgram() + L"\" " + fs::path(which).wstring() + L" \"" + folder.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    HANDLE error_file = INVALID_HANDLE_VALUE;
    if (!stderr_file.empty()) {
      SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
      error_file = CreateFileW(stderr_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
      startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
      startup.hStdError = error_file;
    }
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
      CloseHandle(process.hThread);
      process_ = process.hProcess;
      id_ = process.dwProcessId;
    }
    if (error_file != INVALID_HANDLE_VALUE) CloseHandle(error_file);
  }
  ~Child() {
    if (process_ == nullptr) return;
    TerminateProcess(process_, 1);
    CloseHandle(process_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return process_ != nullptr; }
  DWORD Id() const { return id_; }
  bool Ended(DWORD wait_ms) const { return WaitForSingleObject(process_, wait_ms) == WAIT_OBJECT_0; }
  // The exit status, or -1 when the child has not ended within a minute.
  long ExitStatus() const {
    if (!Ended(60000)) return -1;
    DWORD status = 0;
    GetExitCodeProcess(process_, &status);
    return static_cast<long>(status);
  }

 private:
  HANDLE process_ = nullptr;
  DWORD id_ = 0;
};

// The text of a file, line ends as "\n" (the C runtime writes "\r\n").
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

class StopSignalsTest : public testing::Test {
 protected:
  StopSignalsTest()
      : folder_(fs::temp_directory_path() /
                ("tintora-stop-" + std::to_string(GetCurrentProcessId()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name())) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // The children's Ctrl-C reaches this process too.
    SetConsoleCtrlHandler(SwallowConsoleEvent, TRUE);
  }
  ~StopSignalsTest() override {
    SetConsoleCtrlHandler(SwallowConsoleEvent, FALSE);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path folder_;
};

TEST_F(StopSignalsTest, TheFirstCtrlCRaisesTheFlagAndTheSecondEndsWithTheTemporariesRemoved) {
  std::ofstream(folder_ / "graded.mp4") << "an earlier clip";
  const Child child(kPressTwice, folder_);
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.ExitStatus(), 130);
  EXPECT_EQ(ReadText(folder_ / "graded.mp4"), "an earlier clip");
  for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
    EXPECT_EQ(entry.path().filename(), "graded.mp4") << "left behind";
  }
}

TEST_F(StopSignalsTest, TheSecondCtrlCEndsTheHelperNamedByThePidFileUnlessItIsSpared) {
  for (const char* which : {kPressTwiceWithHelper, kPressTwiceSparingHelper}) {
    SCOPED_TRACE(which);
    fs::remove(folder_ / "helper.ready");
    const Child helper(kHelper, folder_);
    ASSERT_TRUE(helper.Started());
    for (int i = 0; i < 1000 && !fs::exists(folder_ / "helper.ready"); ++i) Sleep(10);
    ASSERT_TRUE(fs::exists(folder_ / "helper.ready"));
    std::ofstream(folder_ / "helper.pid") << helper.Id() << "\n";

    const Child child(which, folder_);
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.ExitStatus(), 130);
    const bool spared = std::string(which) == kPressTwiceSparingHelper;
    EXPECT_EQ(helper.Ended(spared ? 500 : 10000), !spared);
  }
}

TEST_F(StopSignalsTest, TheFirstCtrlCEndsAStepThatCannotCheckTheFlagAtOnce) {
  const fs::path said = folder_ / "stderr.txt";
  {
    const Child child(kPressAfterSection, folder_, said);
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.ExitStatus(), 0) << "after the step, the first Ctrl-C only raises the flag";
  }
  EXPECT_EQ(ReadText(said), "");
  {
    const Child child(kPressInSection, folder_, said);
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.ExitStatus(), 130);
  }
  EXPECT_EQ(ReadText(said), "farewell to Ctrl-C\n");
  fs::remove(said);
  EXPECT_TRUE(fs::is_empty(folder_)) << "a temporary was left behind";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) {
    const int status = RunChild(argv[1], fs::path(argv[2]));
    if (status >= 0) return status;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
