/*
 * Adds the effect life run's options to a CLI11 app and parses their values: command names or
 * numbers, "NAME:VERSION" suites and "NAME=CODE" calls. Each option's check validator runs the
 * same parser that its callback later uses. That is why the callbacks dereference the optionals
 * without testing them. Once registered, the options are excluded by every subcommand that already
 * exists on the app.
 */
#include "EffectLifeCommandLine.h"

#include <limits>

#include "HostNames.h"
#include "Numbers.h"

namespace cli {

namespace {

// Limited to the int32 range, so the later cast to std::int32_t cannot overflow.
std::optional<long long> ParseNumber(const std::string& text) {
  return ParseWholeNumber(text, std::numeric_limits<std::int32_t>::min(),
                          std::numeric_limits<std::int32_t>::max());
}

}  // namespace

std::optional<PF_Cmd> ParseEffectCommand(const std::string& text) {
  // A number is taken first and accepted as any int32 value, not only a known command. Otherwise
  // each command from 0 through PF_Cmd_NUM_CMDS is tried by name, with or without the prefix;
  // "GLOBAL_SETUP" matches a name "PF_Cmd_GLOBAL_SETUP".
  if (const auto number = ParseNumber(text)) return static_cast<PF_Cmd>(*number);
  for (PF_Cmd cmd = 0; cmd <= PF_Cmd_NUM_CMDS; ++cmd) {
    const std::string name = CommandName(cmd);
    if (text == name || "PF_Cmd_" + text == name) return cmd;
  }
  return std::nullopt;
}

namespace {

// Splits "left<separator>right" at the last separator; the right side is
// a whole number.
std::optional<std::pair<std::string, std::int32_t>> SplitNamedNumber(const std::string& text,
                                                                     char separator) {
  // The last separator splits the text, so the name may itself contain it: "a:b:2" gives ("a:b",
  // 2). A separator at 0 would leave an empty name and is refused.
  const std::size_t at = text.rfind(separator);
  if (at == std::string::npos || at == 0) return std::nullopt;
  const std::optional<long long> number = ParseNumber(text.substr(at + 1));
  if (!number) return std::nullopt;
  return std::make_pair(text.substr(0, at), static_cast<std::int32_t>(*number));
}

CLI::Validator NamedNumber(char separator, const std::string& form) {
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        // CLI11 reads an empty string as passing and any other string as the error to show.
        return SplitNamedNumber(text, separator) ? std::string() : "\"" + text + "\" is not " + form;
      },
      "");
}

CLI::Validator EffectCommand() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        return ParseEffectCommand(text) ? std::string() : "unknown command: " + text;
      },
      "");
}

}  // namespace

void AddEffectLife(CLI::App& app, const std::string& default_library, EffectLifeOptions& options) {
  // Set before the option is added, so the default stays unless --library is given.
  options.library = default_library;
  CLI::Option* library =
      app.add_option("--library", options.library, "the effect library to load")->type_name("PATH");
  CLI::Option* host = app.add_option_function<std::string>(
                             "--host",
                             [&options](const std::string& which) {
                               // Any value other than "premiere" means After Effects;
                               // HostApplication limits what can arrive here.
                               options.appl_id =
                                   which == "premiere" ? PF_APPL_ID_PREMIERE : PF_APPL_ID_AFTER_EFFECTS;
                             },
                             "the host the effect is told it runs in")
                          ->type_name("ae|premiere")
                          ->check(HostApplication());
  // allow_extra_args(false) makes each --fail-suite take one value; more suites need the flag
  // repeated.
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
               for (const std::string& name : names) options.commands.push_back(*ParseEffectCommand(name));
             },
             "commands to send, by name (with or without \"PF_Cmd_\") or number; without any, the "
             "effect's life: global set-up, parameter set-up, sequence set-up, a UI update, the about "
             "request, sequence set-down, global set-down")
          ->check(EffectCommand());
  // The subcommands have options of their own: these belong to the life run only.
  for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
    // Only subcommands added before this call exclude these options, so it must run after every
    // subcommand is added.
    for (CLI::Option* option : {library, host, fail_suite, fail_call, commands}) command->excludes(option);
  }
}

}  // namespace cli
