// tintora-host: loads an effect library into the stand-in host, sends it a
// sequence of commands and prints what happened.
//
//   tintora-host [--library PATH] [--host ae|premiere]
//                [--fail-suite "NAME:VERSION"] [--fail-call NAME=CODE]
//                [COMMAND ...]
//   tintora-host create|render|set|resave|info PROJECT ...   (ProjectCommands.h)
//   tintora-host match --reference ... --style ... --out ...  (MatchCommand.h)
//
// COMMAND is a command name with or without its "PF_Cmd_" prefix, or its
// number. Without commands the effect's life is run once: global set-up,
// parameter set-up, sequence set-up, a UI update, the about request,
// sequence set-down, global set-down.
// Exit status: 0 when every command succeeded without misuse, 1 when one
// failed or broke a host rule, 2 when the tool could not run.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "HostNames.h"
#include "MatchCommand.h"
#include "Numbers.h"
#include "ProjectCommands.h"
#include "host/Host.h"

namespace {

constexpr const char* kUsage =
    "usage: tintora-host [--library PATH] [--host ae|premiere]\n"
    "                    [--fail-suite \"NAME:VERSION\"] [--fail-call NAME=CODE] [COMMAND ...]\n";

const std::vector<std::string> kDefaultSequence = {
    "GLOBAL_SETUP", "PARAMS_SETUP",     "SEQUENCE_SETUP", "UPDATE_PARAMS_UI",
    "ABOUT",        "SEQUENCE_SETDOWN", "GLOBAL_SETDOWN"};

struct Options {
  std::string library = TINTORA_DEFAULT_LIBRARY;
  A_long appl_id = PF_APPL_ID_AFTER_EFFECTS;
  std::vector<std::pair<std::string, std::int32_t>> unavailable_suites;
  std::vector<std::pair<std::string, A_long>> failing_calls;
  std::vector<PF_Cmd> commands;
};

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

// Splits "left<separator>right" at the last separator.
bool SplitLast(const std::string& text, char separator, std::string& left, std::string& right) {
  const std::size_t at = text.rfind(separator);
  if (at == std::string::npos || at == 0 || at + 1 == text.size()) return false;
  left = text.substr(0, at);
  right = text.substr(at + 1);
  return true;
}

bool ParseOption(const std::string& option, const std::string& value, Options& options) {
  std::string left, right;
  if (option == "--library") {
    options.library = value;
  } else if (option == "--host") {
    if (value != "ae" && value != "premiere") return false;
    options.appl_id = value == "ae" ? PF_APPL_ID_AFTER_EFFECTS : PF_APPL_ID_PREMIERE;
  } else if (option == "--fail-suite") {
    const auto version = SplitLast(value, ':', left, right) ? ParseNumber(right) : std::nullopt;
    if (!version) return false;
    options.unavailable_suites.emplace_back(left, static_cast<std::int32_t>(*version));
  } else if (option == "--fail-call") {
    const auto code = SplitLast(value, '=', left, right) ? ParseNumber(right) : std::nullopt;
    if (!code) return false;
    options.failing_calls.emplace_back(left, static_cast<A_long>(*code));
  } else {
    return false;
  }
  return true;
}

std::optional<Options> ParseArguments(int argc, char** argv) {
  Options options;
  std::vector<std::string> commands;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--", 0) == 0) {
      if (i + 1 >= argc || !ParseOption(argument, argv[i + 1], options)) return std::nullopt;
      ++i;
    } else {
      commands.push_back(argument);
    }
  }
  if (commands.empty()) commands = kDefaultSequence;
  for (const std::string& text : commands) {
    const auto cmd = ParseCommand(text);
    if (!cmd) {
      std::fprintf(stderr, "unknown command: %s\n", text.c_str());
      return std::nullopt;
    }
    options.commands.push_back(*cmd);
  }
  return options;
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
  if (IsSaveDialogAnswer(argc, argv)) return AnswerSaveDialog();
  if (argc > 1 && IsMatchCommand(argv[1])) {
    try {
      return RunMatchCommand(argc, argv, TINTORA_DEFAULT_LIBRARY);
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "tintora-host: %s\n", failure.what());
      return 2;
    }
  }
  if (argc > 1 && IsProjectCommand(argv[1])) {
    try {
      return RunProjectCommand(argc, argv, TINTORA_DEFAULT_LIBRARY);
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "tintora-host: %s\n", failure.what());
      return 2;
    }
  }
  const std::optional<Options> options = ParseArguments(argc, argv);
  if (!options) {
    std::fputs(kUsage, stderr);
    std::fputs(kProjectUsage, stderr);
    std::fputs(kMatchUsage, stderr);
    return 2;
  }
  try {
    return Run(*options);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "tintora-host: %s\n", failure.what());
    return 2;
  }
}
