#pragma once

// tintora-host's whole command line: every command with its options. The
// program reads it first, answering --help and bad arguments itself; the
// commands module (CommandsModule.h) reads the same arguments again into
// its own copy and runs the chosen command.

#include <optional>
#include <string>

#include "CommandLine.h"
#include "EffectLifeCommandLine.h"
#include "MatchOptions.h"
#include "ProjectCommandLine.h"

namespace cli {

class ToolCommandLine {
 public:
  // `default_library`: the effect loaded without --library.
  ToolCommandLine(const std::string& default_library, const PictureNameCheck& is_picture_name);
  ToolCommandLine(const ToolCommandLine&) = delete;
  ToolCommandLine& operator=(const ToolCommandLine&) = delete;

  // Nullopt to run the chosen command; else how the program stops.
  std::optional<CommandLineStop> Read(int argc, const char* const* argv);
  // The subcommand given ("match", "create", ...); empty for the effect's
  // life run.
  std::string Chosen() const;

  ProjectArguments project;
  MatchOptions match;
  EffectLifeOptions life;

 private:
  CLI::App app_{"Loads an effect library into the stand-in host and drives it.", "tintora-host"};
};

}  // namespace cli
