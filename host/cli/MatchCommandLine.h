#pragma once

// The command line of tintora-host match (MatchCommand.h runs it).

#include <string>

#include "CommandLine.h"
#include "MatchOptions.h"

namespace cli {

// Adds the match command to the command line; when given it fills `options`.
void AddMatchCommand(CLI::App& app, const std::string& default_library, MatchOptions& options);

}  // namespace cli
