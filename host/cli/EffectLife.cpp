/*
 * Sends the loaded effect a list of commands, one after another, and prints each outcome; the exit
 * status is 0, 1 or 2. RunEffectLife uses the whole default life when no command is given. It
 * registers the withheld suites and failing calls with the host before the library loads and
 * before any command runs. PrintOutcome prints each result and says whether it was clean. The run
 * ends with the declared parameter count and the number of handles still live.
 */
#include "EffectLife.h"

#include <cstdio>
#include <string>
#include <vector>

#include "HostNames.h"
#include "host/Host.h"

namespace cli {

namespace {

// Each name is parsed by ParseEffectCommand and dereferenced unchecked, so every entry must be a
// name that parser accepts.
const std::vector<std::string> kDefaultSequence = {
    "GLOBAL_SETUP", "PARAMS_SETUP", "SEQUENCE_SETUP", "UPDATE_PARAMS_UI",
    "ABOUT", "SEQUENCE_SETDOWN", "GLOBAL_SETDOWN"};

// Control characters (the about text separates its lines with "\r") are
// shown as escapes so each outcome stays on its line.
std::string Printable(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else {
      shown += c;
    }
  }
  return shown;
}

// Returns true only when the command answered PF_Err_NONE and recorded no misuse.
bool PrintOutcome(const host::CommandOutcome& outcome) {
  std::printf("%-34s -> %s\n", CommandName(outcome.cmd).c_str(),
              ErrorName(outcome.result).c_str());
  const PF_OutData& out = outcome.out_data;
  // The flags line is skipped when all three values are zero.
  if (out.out_flags != 0 || out.out_flags2 != 0 || out.my_version != 0) {
    std::printf("    out_flags 0x%08X  out_flags2 0x%08X  my_version 0x%08X\n",
                static_cast<unsigned>(out.out_flags), static_cast<unsigned>(out.out_flags2),
                static_cast<unsigned>(out.my_version));
  }
  const std::string message = outcome.ReturnMessage();
  if (!message.empty()) std::printf("    return_msg: \"%s\"\n", Printable(message).c_str());
  for (const std::string& misuse : outcome.misuses) std::printf("    MISUSE: %s\n", misuse.c_str());
  return outcome.result == PF_Err_NONE && outcome.misuses.empty();
}

}  // namespace

int RunEffectLife(const EffectLifeOptions& given) {
  // A copy, so the default sequence can be filled in without changing the caller's options.
  EffectLifeOptions options = given;
  if (options.commands.empty()) {
    for (const std::string& name : kDefaultSequence) options.commands.push_back(*ParseEffectCommand(name));
  }
  host::HostConfig config;
  config.appl_id = options.appl_id;
  host::Host host(config);
  for (const auto& [name, version] : options.unavailable_suites) {
    host.Faults().MakeSuiteUnavailable(name, version);
  }
  for (const auto& [call, error] : options.failing_calls) host.Faults().FailCall(call, error);

  std::string error;
  if (!host.Load(options.library, error)) {
    std::fprintf(stderr, "cannot load the effect: %s\n", error.c_str());
    return 2;
  }
  std::printf("Loaded %s into the stand-in host (%s %d.%d)\n", options.library.c_str(),
              options.appl_id == PF_APPL_ID_PREMIERE ? "Premiere Pro" : "After Effects",
              config.version.major, config.version.minor);

  bool all_good = true;
  // PrintOutcome comes first in the && so every command still runs and prints after an earlier one
  // failed; with all_good first, the first failure would skip the rest.
  for (const PF_Cmd cmd : options.commands) all_good = PrintOutcome(host.Run(cmd)) && all_good;
  std::printf("Parameters declared: %d; handles still live: %zu\n",
              static_cast<int>(host.DefaultInstance().num_params), host.Handles().LiveCount());
  return all_good ? 0 : 1;
}

}  // namespace cli
