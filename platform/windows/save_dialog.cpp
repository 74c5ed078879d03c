/*
 * Asks the user for a file to save to. When the kSaveDialogProgramVariable environment variable is
 * set and not empty, it asks the program that variable names; otherwise it shows the standard Save
 * As dialog. Both ways end in one of three outcomes: a chosen path, a cancel, or a failure text.
 */
#include "platform/save_dialog.h"

#include <windows.h>

#include <commdlg.h>

#include <optional>

#include "platform/environment.h"
#include "platform/run_program.h"

namespace platform {

namespace {

std::string WithoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// A replacement program answers as documented in the header.
SaveDialogResult AskReplacementProgram(const std::string& program, const SaveDialogOptions& options) {
  SaveDialogResult result;
  const ProgramOutcome outcome = RunProgram(program, ZenitySaveArguments(options));
  if (!outcome.started) {
    result.failure = "could not start " + program + ": error " + std::to_string(outcome.error_number);
    return result;
  }
  const std::string path = WithoutLineEnd(outcome.output);
  // Exit status 1, or 0 with no path, counts as a cancel; 0 with a path is a choice; any other
  // status is a failure.
  if (outcome.exit_code == 1 || (outcome.exit_code == 0 && path.empty())) {
    result.status = SaveDialogStatus::Cancelled;
  } else if (outcome.exit_code == 0) {
    result.status = SaveDialogStatus::Chosen;
    result.path = path;
  } else {
    result.failure = program + " ended with status " + std::to_string(outcome.exit_code);
  }
  return result;
}

}  // namespace

SaveDialogResult ShowSaveDialog(const SaveDialogOptions& options) {
  const std::optional<std::string> replacement = GetEnv(kSaveDialogProgramVariable);
  if (replacement && !replacement->empty()) return AskReplacementProgram(*replacement, options);

  // The filter list: label, NUL, pattern, NUL, and one more NUL at the end.
  std::string filter = options.filter_label;
  filter += '\0';
  filter += options.filter_pattern;
  filter += '\0';
  filter += '\0';

  char file[MAX_PATH] = {};
  // At most MAX_PATH - 1 characters are copied, and the zeroed buffer keeps the name terminated.
  options.default_name.copy(file, MAX_PATH - 1);

  OPENFILENAMEA dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = nullptr;
  dialog.lpstrFilter = filter.c_str();
  dialog.lpstrFile = file;
  dialog.nMaxFile = MAX_PATH;
  dialog.lpstrTitle = options.title.c_str();
  dialog.Flags = OFN_OVERWRITEPROMPT;

  SaveDialogResult result;
  if (GetSaveFileNameA(&dialog)) {
    result.status = SaveDialogStatus::Chosen;
    result.path = file;
    return result;
  }
  const DWORD error = CommDlgExtendedError();
  // An extended error of 0 means the user cancelled or closed the dialog.
  if (error == 0) {
    result.status = SaveDialogStatus::Cancelled;
  } else {
    result.failure = "the save dialog failed with error " + std::to_string(error);
  }
  return result;
}

}  // namespace platform
