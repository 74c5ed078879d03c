/*
 * Registers the tool's commands and options on one CLI11 app, whose parse fills the public option
 * fields. Chosen then reports the first subcommand that parse selected.
 */
#include "ToolCommandLine.h"

#include "MatchCommandLine.h"

namespace cli {

ToolCommandLine::ToolCommandLine(const std::string& default_library, const PictureNameCheck& is_picture_name) {
  SetUpApp(app_);
  AddProjectCommands(app_, default_library, project, is_picture_name);
  AddMatchCommand(app_, default_library, match);
  // After the subcommands: they exclude the life run's options.
  AddEffectLife(app_, default_library, life);
}

std::optional<CommandLineStop> ToolCommandLine::Read(int argc, const char* const* argv) {
  return ParseCommandLine(app_, argc, argv);
}

std::string ToolCommandLine::Chosen() const {
  const auto chosen = app_.get_subcommands();
  return chosen.empty() ? std::string() : chosen.front()->get_name();
}

}  // namespace cli
