#pragma once

#include <string>

#include "CommandLine.h"

// tintora-host match: the colour match of a clip to a style, end to end
// (MatchCommand.cpp). Adds the command to the command line; when given it
// sets `run`.
void AddMatchCommand(CLI::App& app, const std::string& default_library, cli::CommandRun& run);
