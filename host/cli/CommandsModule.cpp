// The commands module's entry: the command line read again, the chosen
// command run, with a stop request (Ctrl-C, SIGTERM) ending it as a failure.

#include <cstdio>
#include <string>
#include <type_traits>

#include "CommandsModule.h"
#include "EffectLife.h"
#include "MatchCommand.h"
#include "MatchSteps.h"
#include "ProjectCommands.h"
#include "ToolCommandLine.h"
#include "host/Images.h"
#include "platform/StopSignals.h"

namespace {

int RunChosen(const cli::ToolCommandLine& line) {
  const std::string chosen = line.Chosen();
  if (chosen.empty()) return cli::RunEffectLife(line.life);
  if (chosen == "match") return cli::RunMatch(line.match);
  return cli::RunProjectCommand(line.project);
}

}  // namespace

TINTORA_COMMANDS_EXPORT int TintoraHostRunCommand(int argc, const char* const* argv) {
  return cli::ReportingFailures([&] {
    cli::ToolCommandLine line(TINTORA_DEFAULT_LIBRARY,
                              [](const std::string& name) { return host::IsPictureFileName(name); });
    if (const auto stop = line.Read(argc, argv)) return cli::ShowStop(*stop);
    if (const std::string unusable = cli::UnusableCompanionPort(); !unusable.empty()) {
      std::fprintf(stderr, "tintora-host: %s\n", unusable.c_str());
      return 2;
    }
    // Ctrl-C and SIGTERM end a run the way a failure does (unfinished
    // outputs dropped, a companion server it started stopped), with the
    // status a shell gives a process the signal ended.
    platform::CatchStopSignals();
    const int status = RunChosen(line);
    if (const int signal = platform::StopRequested()) {
      std::fprintf(stderr, "%s\n", cli::StopLine(signal).c_str());
      return platform::StopExitStatus(signal);
    }
    return status;
  });
}

static_assert(std::is_same_v<decltype(&TintoraHostRunCommand), cli::CommandsEntry>,
              "the entry the program looks up has the program's signature");
