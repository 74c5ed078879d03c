// The save dialog on POSIX: which program is asked, with which arguments,
// and how its answer is read. Fake dialog programs stand in for zenity,
// kdialog and a TINTORA_SAVE_DIALOG replacement.
#include "platform/SaveDialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../support/LogFolder.h"

namespace {

using platform::SaveDialogStatus;
using testing_support::ScopedEnv;

// Title, suggested file name, filter name and filter pattern, in the order the zenity arguments
// below show them.
const platform::SaveDialogOptions kOptions{"Export LUT", "My Layer.cube", "Cube LUT Format", "*.cube"};

class SaveDialogTest : public ::testing::Test {
 protected:
  // PATH holds only the test folder, so only the fake dialogs can be found. The desktop variables
  // are cleared, DISPLAY is set so that desktop dialogs may start, and the replacement and answer
  // variables are unset.
  SaveDialogTest()
      : folder_(testing_support::UniqueTempFolder("save-dialog")),
        path_("PATH", folder_.string()),
        desktop_("XDG_CURRENT_DESKTOP", std::nullopt),
        kde_("KDE_FULL_SESSION", std::nullopt),
        display_("DISPLAY", ":0"),
        wayland_("WAYLAND_DISPLAY", std::nullopt),
        replacement_(platform::kSaveDialogProgramVariable, std::nullopt),
        answer_(platform::kSaveDialogAnswerVariable, std::nullopt) {}
  ~SaveDialogTest() override { std::filesystem::remove_all(folder_); }

  // A dialog program that records its arguments (one per line) in
  // <name>.args, prints `answer` and exits with `status`.
  std::filesystem::path FakeDialog(const std::string& name, const std::string& answer, int status) {
    const std::filesystem::path path = folder_ / name;
    // Each argument goes on a line of its own in <name>.args. The answer is printed with printf
    // '%s', so no newline is added beyond what `answer` holds.
    std::ofstream(path) << "#!/bin/sh\n"
                        << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (folder_ / name).string()
                        << ".args'\n"
                        << "printf '%s' '" << answer << "'\n"
                        << "exit " << status << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }

  // A dialog that never ran has no .args file and gives an empty vector; the tests rely on this to
  // show that a program was not started.
  std::vector<std::string> ArgumentsOf(const std::string& name) const {
    std::vector<std::string> lines;
    std::ifstream file(folder_ / (name + ".args"));
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

  // folder_ must stay declared before path_, because members are built in declaration order and
  // path_ is built from folder_.
  std::filesystem::path folder_;
  ScopedEnv path_;
  ScopedEnv desktop_;
  ScopedEnv kde_;
  ScopedEnv display_;
  ScopedEnv wayland_;
  ScopedEnv replacement_;
  ScopedEnv answer_;
};

// zenity takes the title, name and filter as --option=value, with the filter written as "name |
// pattern". A replacement program receives these same arguments.
const std::vector<std::string> kZenityArguments{"--file-selection",
                                                "--save",
                                                "--confirm-overwrite",
                                                "--title=Export LUT",
                                                "--filename=My Layer.cube",
                                                "--file-filter=Cube LUT Format | *.cube"};

TEST_F(SaveDialogTest, ZenityOffersTheNameFiltersAndConfirmsOverwrite) {
  FakeDialog("zenity", "/tmp/out dir/look.cube\n", 0);
  const platform::SaveDialogResult result = platform::ShowSaveDialog(kOptions);
  EXPECT_EQ(result.status, SaveDialogStatus::Chosen);
  EXPECT_EQ(result.path, "/tmp/out dir/look.cube");
  EXPECT_EQ(ArgumentsOf("zenity"), kZenityArguments);
}

TEST_F(SaveDialogTest, KdialogIsUsedOnKdeDesktopsAndWhenZenityIsMissing) {
  FakeDialog("kdialog", "/tmp/k.cube\n", 0);
  // kdialog takes the name and filter as plain arguments, with the filter reversed to
  // "pattern|name", and the title as a separate argument after --title.
  const std::vector<std::string> kdialog_arguments{"--getsavefilename", "My Layer.cube",
                                                   "*.cube|Cube LUT Format", "--title", "Export LUT"};
  // Only kdialog installed.
  EXPECT_EQ(platform::ShowSaveDialog(kOptions).path, "/tmp/k.cube");
  EXPECT_EQ(ArgumentsOf("kdialog"), kdialog_arguments);

  // Both installed: zenity, unless the desktop is KDE.
  FakeDialog("zenity", "/tmp/z.cube\n", 0);
  EXPECT_EQ(platform::ShowSaveDialog(kOptions).path, "/tmp/z.cube");
  // With both dialogs installed, a KDE desktop switches the choice to kdialog.
  ScopedEnv kde_desktop("XDG_CURRENT_DESKTOP", "KDE");
  EXPECT_EQ(platform::ShowSaveDialog(kOptions).path, "/tmp/k.cube");
}

TEST_F(SaveDialogTest, ReplacementProgramGetsZenityArgumentsAndTakesPrecedence) {
  FakeDialog("zenity", "/tmp/z.cube\n", 0);
  const auto replacement = FakeDialog("answer-dialog", "/tmp/answered.cube\n", 0);
  ScopedEnv named(platform::kSaveDialogProgramVariable, replacement.string());
  const platform::SaveDialogResult result = platform::ShowSaveDialog(kOptions);
  EXPECT_EQ(result.status, SaveDialogStatus::Chosen);
  EXPECT_EQ(result.path, "/tmp/answered.cube");
  EXPECT_EQ(ArgumentsOf("answer-dialog"), kZenityArguments);
}

// A program answering its own dialog: no program starts, with or without a
// display; an empty answer is no answer.
TEST_F(SaveDialogTest, AnAnswerInTheEnvironmentIsChosenWithoutStartingAProgram) {
  FakeDialog("zenity", "/tmp/z.cube\n", 0);
  const auto replacement = FakeDialog("answer-dialog", "/tmp/answered.cube\n", 0);
  ScopedEnv named(platform::kSaveDialogProgramVariable, replacement.string());
  // An empty answer counts as none, so the replacement program still runs and gives its own
  // answer.
  ScopedEnv empty_answer(platform::kSaveDialogAnswerVariable, "");
  EXPECT_EQ(platform::ShowSaveDialog(kOptions).path, "/tmp/answered.cube");
  ScopedEnv answer(platform::kSaveDialogAnswerVariable, "/tmp/out dir/cam 1.cube");
  ScopedEnv no_display("DISPLAY", std::nullopt);
  // The .args file is removed first, so its absence afterwards proves the replacement was not
  // started even though it is named.
  std::filesystem::remove(folder_ / "answer-dialog.args");
  const platform::SaveDialogResult result = platform::ShowSaveDialog(kOptions);
  EXPECT_EQ(result.status, SaveDialogStatus::Chosen);
  EXPECT_EQ(result.path, "/tmp/out dir/cam 1.cube");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "answer-dialog.args"));  // never started
}

TEST_F(SaveDialogTest, AnswersAreReadAsChosenCancelledOrFailed) {
  struct Case {
    std::string output;
    int status;
    SaveDialogStatus expected;
    std::string path;
  };
  // The exit status decides first: 1 means Cancelled and any path printed with it is dropped; 0
  // with empty output is also Cancelled; other statuses, such as 5 and 255, are Failed. Only
  // Failed carries failure text.
  const Case cases[] = {
      {"/tmp/a.cube\n", 0, SaveDialogStatus::Chosen, "/tmp/a.cube"},
      {"/tmp/no-newline.cube", 0, SaveDialogStatus::Chosen, "/tmp/no-newline.cube"},
      {"", 1, SaveDialogStatus::Cancelled, ""},
      {"", 0, SaveDialogStatus::Cancelled, ""},
      {"/tmp/a.cube\n", 1, SaveDialogStatus::Cancelled, ""},
      {"", 255, SaveDialogStatus::Failed, ""},
      {"", 5, SaveDialogStatus::Failed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output + " / " + std::to_string(c.status));
    FakeDialog("zenity", c.output, c.status);
    const platform::SaveDialogResult result = platform::ShowSaveDialog(kOptions);
    EXPECT_EQ(result.status, c.expected);
    EXPECT_EQ(result.path, c.path);
    EXPECT_EQ(result.failure.empty(), c.expected != SaveDialogStatus::Failed);
  }
}

TEST_F(SaveDialogTest, ADesktopDialogWithoutADisplayFailsButAReplacementRuns) {
  FakeDialog("zenity", "/tmp/z.cube\n", 0);
  // Without DISPLAY or WAYLAND_DISPLAY, zenity is not started and the failure names the missing
  // display.
  ScopedEnv no_display("DISPLAY", std::nullopt);
  const platform::SaveDialogResult result = platform::ShowSaveDialog(kOptions);
  EXPECT_EQ(result.status, SaveDialogStatus::Failed);
  EXPECT_NE(result.failure.find("display"), std::string::npos);
  EXPECT_TRUE(ArgumentsOf("zenity").empty());  // never started

  // WAYLAND_DISPLAY alone is enough for a desktop dialog to start.
  ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
  EXPECT_EQ(platform::ShowSaveDialog(kOptions).path, "/tmp/z.cube");

  ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
  const auto replacement = FakeDialog("answer-dialog", "/tmp/answered.cube\n", 0);
  // A replacement program runs with neither display variable set.
  ScopedEnv named(platform::kSaveDialogProgramVariable, replacement.string());
  EXPECT_EQ(platform::ShowSaveDialog(kOptions).path, "/tmp/answered.cube");
}

TEST_F(SaveDialogTest, FailsWithAReasonWhenNoDialogProgramExists) {
  // The fixture's PATH holds no dialog programs here, and the failure text names zenity.
  const platform::SaveDialogResult result = platform::ShowSaveDialog(kOptions);
  EXPECT_EQ(result.status, SaveDialogStatus::Failed);
  EXPECT_NE(result.failure.find("zenity"), std::string::npos);

  // A replacement naming a file that does not exist fails as well.
  ScopedEnv named(platform::kSaveDialogProgramVariable, (folder_ / "missing").string());
  EXPECT_EQ(platform::ShowSaveDialog(kOptions).status, SaveDialogStatus::Failed);
}

}  // namespace
