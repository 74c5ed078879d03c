// Programs run for their answer: arguments reach them unchanged (no shell),
// their output and exit status come back, and PATH lookups find programs.
#include "platform/RunProgram.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "../support/LogFolder.h"

namespace {

// Writes a /bin/sh script with the given body and makes it executable (0755), returning its full
// path.
std::filesystem::path WriteScript(const std::filesystem::path& folder, const std::string& name,
                                  const std::string& body) {
  const std::filesystem::path path = folder / name;
  std::ofstream(path) << "#!/bin/sh\n"
                      << body;
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(RunProgram, PassesArgumentsUnchangedAndReturnsOutputAndStatus) {
  const auto folder = testing_support::UniqueTempFolder("run-program");
  // The script prints each argument in brackets, so an empty argument shows as "[]" and a space
  // stays inside one pair. It then exits with 3, to check that the exit code is passed through.
  const auto script = WriteScript(folder, "answer", "for a in \"$@\"; do printf '[%s]' \"$a\"; done\nexit 3\n");
  // Characters a shell would act on arrive as plain text.
  const platform::ProgramOutcome outcome =
      platform::RunProgram(script.string(), {"two words", "$(touch pwned)", "a;b|c", ""});
  EXPECT_TRUE(outcome.started);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exit_code, 3);
  EXPECT_EQ(outcome.output, "[two words][$(touch pwned)][a;b|c][]");
  // A shell would have run the $(...) and created "pwned" in the current folder; its absence shows
  // no shell took part.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  std::filesystem::remove_all(folder);
}

TEST(RunProgram, ReportsAProgramThatCannotStart) {
  const platform::ProgramOutcome outcome = platform::RunProgram("/nonexistent/program", {});
  EXPECT_FALSE(outcome.started);
  // A program that cannot start reports the reason as a nonzero errno value, not as an exit code.
  EXPECT_NE(outcome.error_number, 0);
}

TEST(RunProgram, ReportsAKilledProgram) {
  const auto folder = testing_support::UniqueTempFolder("run-program");
  // The script kills itself with SIGKILL, so it started but did not exit normally.
  const auto script = WriteScript(folder, "dies", "kill -9 $$\n");
  const platform::ProgramOutcome outcome = platform::RunProgram(script.string(), {});
  EXPECT_TRUE(outcome.started);
  EXPECT_FALSE(outcome.exited);
  std::filesystem::remove_all(folder);
}

TEST(FindProgram, LooksInPathFoldersInOrderAndChecksPaths) {
  const auto first = testing_support::UniqueTempFolder("find-first");
  const auto second = testing_support::UniqueTempFolder("find-second");
  WriteScript(second, "tool", "exit 0\n");
  // The first folder on PATH holds a "tool" without execute permission, so the lookup must pass
  // over it to the second folder.
  std::ofstream(first / "tool") << "not executable";  // skipped: no execute permission
  testing_support::ScopedEnv path("PATH", first.string() + ":" + second.string());
  EXPECT_EQ(platform::FindProgram("tool"), (second / "tool").string());
  EXPECT_FALSE(platform::FindProgram("missing-tool").has_value());
  // A name containing a path is checked as it stands: executable gives it back, not executable
  // gives nothing.
  EXPECT_EQ(platform::FindProgram((second / "tool").string()), (second / "tool").string());
  EXPECT_FALSE(platform::FindProgram((first / "tool").string()).has_value());
  // A name found through PATH runs.
  EXPECT_EQ(platform::RunProgram("tool", {}).exit_code, 0);
  std::filesystem::remove_all(first);
  std::filesystem::remove_all(second);
}

}  // namespace
