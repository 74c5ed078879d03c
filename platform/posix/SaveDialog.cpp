/*
 * Asks the user for a file path to save to and returns the status, the chosen path or a failure
 * text. A non-empty answer variable settles the choice without running anything. Otherwise
 * ChooseDialogProgram picks a dialog program, which is run with RunProgram. The output with line
 * ends removed and the exit code decide between chosen, cancelled and failed.
 */
#include "platform/SaveDialog.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/Environment.h"
#include "platform/RunProgram.h"

namespace platform {

namespace {

// One dialog to run: the program's path, its arguments, and whether a display must be found before
// running it.
struct DialogProgram {
  std::string program;
  std::vector<std::string> arguments;
  bool needs_display = true;  // the desktop's own dialogs do
};

// True when XDG_CURRENT_DESKTOP contains "KDE", or when GetEnv returns a value for
// KDE_FULL_SESSION.
bool DesktopIsKde() {
  const std::optional<std::string> desktop = GetEnv("XDG_CURRENT_DESKTOP");
  return (desktop && desktop->find("KDE") != std::string::npos) || GetEnv("KDE_FULL_SESSION");
}

// A desktop dialog needs a display; without one zenity ends as if the user
// had cancelled.
bool HasDisplay() {
  const std::optional<std::string> x11 = GetEnv("DISPLAY");
  const std::optional<std::string> wayland = GetEnv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as no display.
  return (x11 && !x11->empty()) || (wayland && !wayland->empty());
}

// The filter is one argument in "pattern|label" form, e.g. "*.png" and "PNG image" give "*.png|PNG
// image".
std::vector<std::string> KdialogSaveArguments(const SaveDialogOptions& options) {
  // kdialog's save dialog asks before replacing an existing file.
  return {"--getsavefilename", options.default_name,
          options.filter_pattern + "|" + options.filter_label, "--title", options.title};
}

// The program named in TINTORA_SAVE_DIALOG, else the desktop's own dialog.
std::optional<DialogProgram> ChooseDialogProgram(const SaveDialogOptions& options) {
  const std::optional<std::string> replacement = GetEnv(kSaveDialogProgramVariable);
  // A replacement program gets zenity's arguments and skips the display check.
  if (replacement && !replacement->empty()) return DialogProgram{*replacement, ZenitySaveArguments(options), false};
  const std::optional<std::string> zenity = FindProgram("zenity");
  const std::optional<std::string> kdialog = FindProgram("kdialog");
  // kdialog is taken on a KDE desktop, or anywhere zenity is not found; otherwise zenity, and with
  // neither there is no dialog.
  if (kdialog && (DesktopIsKde() || !zenity)) return DialogProgram{*kdialog, KdialogSaveArguments(options)};
  if (zenity) return DialogProgram{*zenity, ZenitySaveArguments(options)};
  return std::nullopt;
}

// Removes every trailing '\n' and '\r', e.g. "/tmp/a.png\r\n" becomes "/tmp/a.png".
std::string WithoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

SaveDialogResult ShowSaveDialog(const SaveDialogOptions& options) {
  SaveDialogResult result;
  // A preset answer returns Chosen at once, with no dialog program looked up or run.
  const std::optional<std::string> answer = GetEnv(kSaveDialogAnswerVariable);
  if (answer && !answer->empty()) {
    result.status = SaveDialogStatus::Chosen;
    result.path = *answer;
    return result;
  }
  const std::optional<DialogProgram> dialog = ChooseDialogProgram(options);
  if (!dialog) {
    result.failure = "no save dialog program found (install zenity or kdialog, or name one in " +
                     std::string(kSaveDialogProgramVariable) + ")";
    return result;
  }
  // Checked only for the desktop's own dialogs; the failure text is returned without starting
  // anything.
  if (dialog->needs_display && !HasDisplay()) {
    result.failure = "no display to show the save dialog on (DISPLAY and WAYLAND_DISPLAY are not set)";
    return result;
  }
  const ProgramOutcome outcome = RunProgram(dialog->program, dialog->arguments);
  if (!outcome.started) {
    result.failure = "could not start " + dialog->program + ": " + std::strerror(outcome.error_number);
    return result;
  }
  const std::string path = WithoutLineEnd(outcome.output);
  // Exit status 1, or status 0 with no path printed, counts as a cancel rather than a failure.
  if (outcome.exited && (outcome.exit_code == 1 || (outcome.exit_code == 0 && path.empty()))) {
    result.status = SaveDialogStatus::Cancelled;
  } else if (outcome.exited && outcome.exit_code == 0) {
    result.status = SaveDialogStatus::Chosen;
    result.path = path;
  } else {
    // Any other exit status is reported by number; a program that did not exit normally is
    // reported as killed.
    result.failure = dialog->program + (outcome.exited ? " ended with status " + std::to_string(outcome.exit_code)
                                                       : std::string(" was killed"));
  }
  return result;
}

}  // namespace platform
