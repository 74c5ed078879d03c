// tintora-host: loads an effect library into the stand-in host, sends it a
// sequence of commands and prints what happened.
//
//   tintora-host [--library PATH] [--host ae|premiere]
//                [--fail-suite "NAME:VERSION"] [--fail-call NAME=CODE]
//                [COMMAND ...]
//   tintora-host create|render|set|resave|info PROJECT ...   (ProjectCommands.h)
//   tintora-host match --reference ... --style ... --out ...  (MatchCommand.h)
//   tintora-host [COMMAND] --help
//
// COMMAND is a command name with or without its "PF_Cmd_" prefix, or its
// number. Without commands the effect's life is run once: global set-up,
// parameter set-up, sequence set-up, a UI update, the about request,
// sequence set-down, global set-down.
// Exit status: 0 when every command succeeded without misuse, 1 when one
// failed or broke a host rule, 2 when the tool could not run (a bad
// argument: the reason and the usage on standard error), 130 or 143 when
// Ctrl-C (SIGINT) or SIGTERM stopped it.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "HostNames.h"
#include "MatchCommand.h"
#include "MatchSteps.h"
#include "Numbers.h"
#include "ProjectCommands.h"
#include "host/Host.h"
#include "host/MemoryBudget.h"
#include "platform/StopSignals.h"

namespace {

const std::vector<std::string> kDefaultSequence = {
    "GLOBAL_SETUP", "PARAMS_SETUP", "SEQUENCE_SETUP", "UPDATE_PARAMS_UI",
    "ABOUT", "SEQUENCE_SETDOWN", "GLOBAL_SETDOWN"};

struct Options {
  std::string library = TINTORA_DEFAULT_LIBRARY;
  A_long appl_id = PF_APPL_ID_AFTER_EFFECTS;
  std::vector<std::pair<std::string, std::int32_t>> unavailable_suites;
  std::vector<std::pair<std::string, A_long>> failing_calls;
  std::vector<PF_Cmd> commands;
};

int Run(const Options& options);

std::optional<long long> ParseNumber(const std::string& text) {
  return cli::ParseWholeNumber(text, std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max());
}

std::optional<PF_Cmd> ParseCommand(const std::string& text) {
  if (const auto number = ParseNumber(text)) return static_cast<PF_Cmd>(*number);
  for (PF_Cmd cmd = 0; cmd <= PF_Cmd_NUM_CMDS; ++cmd) {
    const std::string name = CommandName(cmd);
    if (text == name || "PF_Cmd_" + text == name) return cmd;
  }
  return std::nullopt;
}

// Splits "left<separator>right" at the last separator; the right side is
// a whole number.
std::optional<std::pair<std::string, std::int32_t>> SplitNamedNumber(const std::string& text,
                                                                     char separator) {
  const std::size_t at = text.rfind(separator);
  if (at == std::string::npos || at == 0) return std::nullopt;
  const std::optional<long long> number = ParseNumber(text.substr(at + 1));
  if (!number) return std::nullopt;
  return std::make_pair(text.substr(0, at), static_cast<std::int32_t>(*number));
}

CLI::Validator NamedNumber(char separator, const std::string& form) {
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        return SplitNamedNumber(text, separator) ? std::string() : "\"" + text + "\" is not " + form;
      },
      "");
}

CLI::Validator EffectCommand() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        return ParseCommand(text) ? std::string() : "unknown command: " + text;
      },
      "");
}

// The effect's life run command by command: the program's own options and
// command list, used when no subcommand is named.
void AddEffectLife(CLI::App& app, Options& options, cli::CommandRun& run) {
  CLI::Option* library =
      app.add_option("--library", options.library, "the effect library to load")->type_name("PATH");
  CLI::Option* host = app.add_option_function<std::string>(
                             "--host",
                             [&options](const std::string& which) {
                               options.appl_id =
                                   which == "premiere" ? PF_APPL_ID_PREMIERE : PF_APPL_ID_AFTER_EFFECTS;
                             },
                             "the host the effect is told it runs in")
                          ->type_name("ae|premiere")
                          ->check(cli::HostApplication());
  CLI::Option* fail_suite =
      app.add_option_function<std::vector<std::string>>(
             "--fail-suite",
             [&options](const std::vector<std::string>& suites) {
               for (const std::string& suite : suites) {
                 options.unavailable_suites.push_back(*SplitNamedNumber(suite, ':'));
               }
             },
             "a suite the host withholds (repeatable)")
          ->type_name("\"NAME:VERSION\"")
          ->allow_extra_args(false)
          ->check(NamedNumber(':', "a suite and its version (\"NAME:VERSION\")"));
  CLI::Option* fail_call =
      app.add_option_function<std::vector<std::string>>(
             "--fail-call",
             [&options](const std::vector<std::string>& calls) {
               for (const std::string& call : calls) {
                 const auto [name, code] = *SplitNamedNumber(call, '=');
                 options.failing_calls.emplace_back(name, static_cast<A_long>(code));
               }
             },
             "a host call that answers the error code (repeatable)")
          ->type_name("NAME=CODE")
          ->allow_extra_args(false)
          ->check(NamedNumber('=', "a host call and an error code (NAME=CODE)"));
  CLI::Option* commands =
      app.add_option_function<std::vector<std::string>>(
             "COMMAND",
             [&options](const std::vector<std::string>& names) {
               for (const std::string& name : names) options.commands.push_back(*ParseCommand(name));
             },
             "commands to send, by name (with or without \"PF_Cmd_\") or number; without any, the "
             "effect's life: global set-up, parameter set-up, sequence set-up, a UI update, the about "
             "request, sequence set-down, global set-down")
          ->check(EffectCommand());
  // The subcommands have options of their own: these belong to the life run only.
  for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
    for (CLI::Option* option : {library, host, fail_suite, fail_call, commands}) command->excludes(option);
  }
  run = [&options] {
    if (options.commands.empty()) {
      for (const std::string& name : kDefaultSequence) options.commands.push_back(*ParseCommand(name));
    }
    return Run(options);
  };
}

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

bool PrintOutcome(const host::CommandOutcome& outcome) {
  std::printf("%-34s -> %s\n", CommandName(outcome.cmd).c_str(),
              ErrorName(outcome.result).c_str());
  const PF_OutData& out = outcome.out_data;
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

int Run(const Options& options) {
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
  for (const PF_Cmd cmd : options.commands) all_good = PrintOutcome(host.Run(cmd)) && all_good;
  std::printf("Parameters declared: %d; handles still live: %zu\n",
              static_cast<int>(host.DefaultInstance().num_params), host.Handles().LiveCount());
  return all_good ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    CLI::App app("Loads an effect library into the stand-in host and drives it.", "tintora-host");
    cli::SetUpApp(app);
    cli::CommandRun run;
    AddProjectCommands(app, TINTORA_DEFAULT_LIBRARY, run);
    AddMatchCommand(app, TINTORA_DEFAULT_LIBRARY, run);
    Options options;
    cli::CommandRun life;
    AddEffectLife(app, options, life);
    if (const std::optional<int> status = cli::ReadCommandLine(app, argc, argv)) return *status;
    // Ctrl-C and SIGTERM end a run the way a failure does (unfinished
    // outputs dropped, a companion server it started stopped), with the
    // status a shell gives a process the signal ended.
    platform::CatchStopSignals();
    const int status = run ? run() : life();
    if (const int signal = platform::StopRequested()) {
      std::fprintf(stderr, "tintora-host: %s; nothing unfinished was left under an output's name\n",
                   cli::StopMessage().c_str());
      return platform::StopExitStatus(signal);
    }
    return status;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "tintora-host: %s\n", host::OutOfMemoryText().c_str());
    return 2;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "tintora-host: %s\n", failure.what());
    return 2;
  }
}
