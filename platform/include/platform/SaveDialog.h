#pragma once

// The system's "save file" dialog: asks the user where to write a file.
//
//   SaveDialogResult chosen = ShowSaveDialog({"Export LUT", "Layer 1.cube",
//                                             "Cube LUT Format", "*.cube"});
//   if (chosen.status == SaveDialogStatus::Chosen) Write(chosen.path);
//
// Windows: the common save dialog (GetSaveFileNameA), asking before it
// replaces a file.
// POSIX: zenity, or kdialog when the desktop is KDE (or zenity is missing),
// started without a shell, offering the default name, filtering on the
// pattern and asking before it replaces a file. Without a display (DISPLAY
// and WAYLAND_DISPLAY unset) no dialog is started and the result is Failed.
//
// On POSIX only, the dialog program can be replaced by another one named in
// TINTORA_SAVE_DIALOG (a path, or a name looked for in PATH), so that tests
// and command-line tools answer the dialog without a display. (The Windows
// library always shows the system's dialog: no variable changes what a
// user's Save LUT does there.) That program is started without a shell with
// the arguments zenity takes:
//
//   --file-selection --save --confirm-overwrite --title=<title>
//   --filename=<default name> --file-filter=<filter label> | <pattern>
//
// It answers by printing the chosen path on its standard output (one line;
// the end of line is dropped) and exiting with 0. Exiting with 1, or with 0
// and no path, means the user cancelled; any other ending means the dialog
// failed.
//
// A program that is itself the user answering the dialog (the stand-in
// host's match command saving one table after another) names the answer in
// TINTORA_SAVE_DIALOG_ANSWER instead: no program is started and that path
// is the chosen one. POSIX only, like the replacement program.

#include <string>
#include <vector>

namespace platform {

#ifndef _WIN32
inline constexpr const char* kSaveDialogProgramVariable = "TINTORA_SAVE_DIALOG";
inline constexpr const char* kSaveDialogAnswerVariable = "TINTORA_SAVE_DIALOG_ANSWER";
#endif

struct SaveDialogOptions {
  std::string title;           // window title, e.g. "Export LUT"
  std::string default_name;    // file name offered, e.g. "LUT.cube"
  std::string filter_label;    // e.g. "Cube LUT Format"
  std::string filter_pattern;  // e.g. "*.cube"
};

enum class SaveDialogStatus {
  Chosen,     // the user chose `path`
  Cancelled,  // the user closed the dialog without a choice
  Failed,     // no dialog could be shown; `failure` says why
};

struct SaveDialogResult {
  SaveDialogStatus status = SaveDialogStatus::Failed;
  std::string path;
  std::string failure;
};

// Shows the dialog and waits for the user's answer.
SaveDialogResult ShowSaveDialog(const SaveDialogOptions& options);

#ifndef _WIN32
// The arguments zenity, and a replacement program, is started with.
inline std::vector<std::string> ZenitySaveArguments(const SaveDialogOptions& options) {
  return {"--file-selection",
          "--save",
          "--confirm-overwrite",
          "--title=" + options.title,
          "--filename=" + options.default_name,
          "--file-filter=" + options.filter_label + " | " + options.filter_pattern};
}
#endif

}  // namespace platform
