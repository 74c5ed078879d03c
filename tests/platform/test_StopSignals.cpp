// Stop requests: the first one only raises the flag the work checks; a
// second one, for work stuck in a step that does not check it, removes the
// temporary outputs still there and ends the process with 128 + the signal.
// Each case runs in a child process of its own (handlers are per process).
#include "platform/StopSignals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/OutputFile.h"

namespace {

namespace fs = std::filesystem;

int ChildStatus(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

class StopSignalsTest : public testing::Test {
 protected:
  StopSignalsTest() : folder_(fs::temp_directory_path() / ("tintora-stop-" + std::to_string(getpid()))) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  ~StopSignalsTest() override { fs::remove_all(folder_); }
  fs::path folder_;
};

// A closed terminal (SIGHUP) counts as a termination request.
TEST_F(StopSignalsTest, TheFirstRequestRaisesTheFlagAndTheSecondEndsWithTheTemporariesRemoved) {
  struct Case {
    int sent, counted;
  };
  for (const Case c : {Case{SIGINT, SIGINT}, Case{SIGTERM, SIGTERM}, Case{SIGHUP, SIGTERM}}) {
    const pid_t child = fork();
    if (child == 0) {
      platform::CatchStopSignals();
      platform::OutputFile output;
      std::string error;
      if (!output.Open(folder_ / "graded.mp4", error) || platform::StopRequested() != 0) _exit(10);
      raise(c.sent);
      if (platform::StopRequested() != c.counted) _exit(11);
      raise(c.sent);  // does not come back
      _exit(12);
    }
    EXPECT_EQ(ChildStatus(child), 128 + c.counted) << "signal " << c.sent;
    EXPECT_TRUE(fs::is_empty(folder_)) << "signal " << c.sent;
  }
}

// The helper stands in for the companion server a run started: its id is
// in a pid file that the run's second request reads.
TEST_F(StopSignalsTest, TheSecondRequestEndsTheHelperNamedByThePidFileUnlessItIsSpared) {
  for (const bool spared : {false, true}) {
    const pid_t helper = fork();
    if (helper == 0) {
      for (;;) pause();
    }
    const fs::path pid_file = folder_ / "helper.pid";
    std::ofstream(pid_file) << helper << "\n";
    const pid_t child = fork();
    if (child == 0) {
      platform::CatchStopSignals();
      platform::EndAtSecondStop(pid_file.string(), spared ? helper : 0);
      raise(SIGTERM);
      raise(SIGTERM);
      _exit(12);
    }
    EXPECT_EQ(ChildStatus(child), 128 + SIGTERM);
    int status = 0;
    if (spared) {
      EXPECT_EQ(waitpid(helper, &status, WNOHANG), 0) << "a spared helper was ended";
      kill(helper, SIGKILL);
    }
    EXPECT_EQ(ChildStatus(helper), spared ? 1000 + SIGKILL : 1000 + SIGTERM);
  }
}

// While a step that cannot check the flag runs, the first request ends the
// process as a second one would, with the farewell for its signal; before
// and after such a step the first request only raises the flag.
TEST_F(StopSignalsTest, TheFirstRequestEndsAStepThatCannotCheckTheFlagAtOnce) {
  for (const int sent : {SIGINT, SIGTERM}) {
    const fs::path said = folder_ / "stderr.txt";
    const pid_t child = fork();
    if (child == 0) {
      const int text = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(text, STDERR_FILENO);
      platform::CatchStopSignals();
      { const platform::StopEndsAtOnce section("farewell to Ctrl-C", "farewell to SIGTERM"); }
      raise(sent);  // after the section: only the flag
      if (platform::StopRequested() != sent) _exit(10);
      _exit(11);
    }
    EXPECT_EQ(ChildStatus(child), 11) << "signal " << sent;

    const pid_t waiting = fork();
    if (waiting == 0) {
      const int text = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(text, STDERR_FILENO);
      platform::CatchStopSignals();
      platform::OutputFile output;
      std::string error;
      if (!output.Open(folder_ / "graded.mp4", error)) _exit(10);
      const platform::StopEndsAtOnce section("farewell to Ctrl-C", "farewell to SIGTERM");
      raise(sent);  // does not come back
      _exit(12);
    }
    EXPECT_EQ(ChildStatus(waiting), 128 + sent) << "signal " << sent;
    std::ifstream in(said);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, sent == SIGINT ? "farewell to Ctrl-C\n" : "farewell to SIGTERM\n");
    fs::remove(said);
    EXPECT_TRUE(fs::is_empty(folder_)) << "signal " << sent;
  }
}

TEST(StopSignals, AFileSizeLimitFailsAWriteInsteadOfEndingTheProcess) {
  const pid_t child = fork();
  if (child == 0) {
    platform::CatchStopSignals();
    const rlimit limit{0, 0};
    setrlimit(RLIMIT_FSIZE, &limit);
    platform::OutputFile output;
    std::string error;
    const fs::path target = fs::temp_directory_path() / ("tintora-fsize-" + std::to_string(getpid()) + ".bin");
    const bool refused = output.Open(target, error) && !output.Write("x", 1) && output.ErrorNumber() == EFBIG;
    output.Discard();
    _exit(refused ? 0 : 1);
  }
  EXPECT_EQ(ChildStatus(child), 0);
}

// The reader of standard output went away (`| head`): the lines fail, the
// work and its outputs go on.
TEST(StopSignals, AClosedPipeFailsAWriteInsteadOfEndingTheProcess) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  const pid_t child = fork();
  if (child == 0) {
    platform::CatchStopSignals();
    const bool refused = write(ends[1], "x", 1) < 0 && errno == EPIPE;
    _exit(refused ? 0 : 1);
  }
  close(ends[1]);
  EXPECT_EQ(ChildStatus(child), 0);
}

}  // namespace
