#pragma once

#include <string>

// tintora-host match: the colour match of a clip to a style, end to end
// (MatchCommand.cpp).
extern const char* const kMatchUsage;

bool IsMatchCommand(const std::string& word);
int RunMatchCommand(int argc, char** argv, const std::string& default_library);

// The save dialog of Save LUT is answered by this same program: started as
// the dialog (first argument "--file-selection"), it prints the path the
// match command chose and exits.
bool IsSaveDialogAnswer(int argc, char** argv);
int AnswerSaveDialog();
