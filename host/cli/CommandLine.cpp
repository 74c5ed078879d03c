/*
 * Sets up the program's CLI11 App and the checks its options use, and turns the ways parsing can
 * end into what the program prints. Each value check accepts only what Numbers.h's strict parsers
 * read, then rewrites the text into one form so that CLI11 converts that form and not the raw
 * text. ParseCommandLine prints nothing itself: help and bad arguments become a CommandLineStop,
 * which ShowStop prints and whose status the program returns.
 */
#include "CommandLine.h"

#include <cstdio>
#include <exception>
#include <new>

#include "Numbers.h"
#include "host/MemoryBudget.h"

namespace cli {

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The command the arguments were for: the subcommand that was being read,
// else the program itself.
const CLI::App& ChosenCommand(const CLI::App& app) {
  const auto chosen = app.get_subcommands();
  // require_subcommand(0, 1) lets at most one subcommand be chosen, so the front one is the one
  // being read.
  return chosen.empty() ? app : *chosen.front();
}

std::string CommandName(const CLI::App& app) {
  const CLI::App& command = ChosenCommand(app);
  // The same object means no subcommand was chosen, so the name is the program's alone; otherwise
  // the subcommand's name follows it.
  return &command == &app ? app.get_name() : app.get_name() + " " + command.get_name();
}

// Shown under every command's help (subcommands inherit the footer).
constexpr const char* kNumberRule =
    "Numbers are plain decimal text (55, 55.5, +3) within the option's range: no hexadecimal,\n"
    "exponents, inf or nan, no empty or padded text, whole numbers where whole numbers are meant.";

}  // namespace

void SetUpApp(CLI::App& app) {
  // "usage: tintora-host render [OPTIONS] PROJECT", as the tool always said.
  auto formatter = std::make_shared<CLI::Formatter>();
  formatter->label("Usage", "usage");
  formatter->column_width(30);
  app.formatter(formatter);
  app.footer(kNumberRule);
  // Running with no subcommand is allowed as well as with one; naming a second is a parse error.
  app.require_subcommand(0, 1);
}

CLI::Validator DecimalIn(double min, double max, const std::string& meaning) {
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        const std::optional<double> value = ParseDecimal(text, min, max);
        if (!value) return Quoted(text) + " is not " + meaning;
        char exact[40];
        std::snprintf(exact, sizeof exact, "%.17g", *value);  // reads back as the same double
        // CLI11 then converts this text into the option, so "+3" arrives as "3" and "55.5" stays
        // "55.5".
        text = exact;
        return {};
      },
      "");
}

CLI::Validator WholeNumberIn(long long min, long long max, const std::string& meaning) {
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        const std::optional<long long> value = ParseWholeNumber(text, min, max);
        if (!value) return Quoted(text) + " is not " + meaning;
        text = std::to_string(*value);
        return {};
      },
      "");
}

CLI::Validator BitsPerChannel() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        const std::optional<long long> bits = ParseWholeNumber(text, 8, 32);
        // The range check first rejects anything that is not a whole number from 8 to 32; 24
        // passes it and is then refused.
        if (!bits || (*bits != 8 && *bits != 16 && *bits != 32)) return Quoted(text) + " is not 8, 16 or 32";
        text = std::to_string(*bits);
        return {};
      },
      "");
}

CLI::Validator HostApplication() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        return text == "ae" || text == "premiere" ? std::string() : Quoted(text) + " is not ae or premiere";
      },
      "");
}

std::optional<CommandLineStop> ParseCommandLine(CLI::App& app, int argc, const char* const* argv) {
  try {
    app.parse(argc, argv);
    return std::nullopt;
  } catch (const CLI::CallForHelp&) {
    // Both help exceptions are caught before ParseError because CLI11 derives them from it;
    // otherwise --help would end with status 2.
    return CommandLineStop{0, app.help()};
  } catch (const CLI::CallForAllHelp&) {
    return CommandLineStop{0, app.help("", CLI::AppFormatMode::All)};
  } catch (const CLI::ParseError& failure) {
    // The reason first, then how the command is used (help() shows the
    // command that was being read).
    std::string text = CommandName(app);
    text += ": ";
    text += failure.what();
    text += "\n";
    text += app.help();
    return CommandLineStop{2, text};
  }
}

int ShowStop(const CommandLineStop& stop) {
  std::fputs(stop.text.c_str(), stop.status == 0 ? stdout : stderr);
  return stop.status;
}

int ReportingFailures(const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "tintora-host: %s\n", host::OutOfMemoryText().c_str());
    return 2;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "tintora-host: %s\n", failure.what());
    return 2;
  }
}

}  // namespace cli
