/*
 * Shows the standard Save As dialog with one filter and a default name. It tells a chosen path, a
 * cancel and a dialog failure apart.
 */
#include "platform/SaveDialog.h"

#include <windows.h>

#include <commdlg.h>

namespace platform {

SaveDialogResult ShowSaveDialog(const SaveDialogOptions& options) {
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
