#pragma once

// tintora-host's project commands: make a project with the effect on a
// picture, render its frames, change its values, save it again, describe
// it. Usage text: kProjectUsage.

#include <string>

extern const char* const kProjectUsage;

// True when argv[1] names a project command.
bool IsProjectCommand(const std::string& word);

// Runs the project command of argv; returns the exit status (0 done, 1 the
// effect failed or broke a host rule, 2 the command could not run).
int RunProjectCommand(int argc, char** argv, const std::string& default_library);
