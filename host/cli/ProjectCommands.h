#pragma once

// tintora-host's project commands: make a project with the effect on a
// picture (create), render its frames (render), change its values (set),
// save it again (resave), describe it (info).

#include <string>

#include "CommandLine.h"

// Adds the project commands to the command line; the one given sets `run`.
// Their exit status: 0 done, 1 the effect failed or broke a host rule, 2
// the command could not run.
void AddProjectCommands(CLI::App& app, const std::string& default_library, cli::CommandRun& run);
