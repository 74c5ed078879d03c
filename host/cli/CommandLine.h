#pragma once

// tintora-host's one command-line parser (CLI11): every command is a
// subcommand of one App, numbers go through one set of checks built on
// Numbers.h, and a bad argument stops the program with exit status 2, the
// reason and the command's usage on standard error.

#include <functional>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

namespace cli {

// The program's App: at most one command, help for every command (with how
// numbers are written), "usage:" as the tool always wrote it.
void SetUpApp(CLI::App& app);

// Checks for option values. Each rewrites a good value as the number read,
// so the option holds exactly what the strict rule gave; `meaning` names
// what was expected ("a percentage from 0 to 200").
CLI::Validator DecimalIn(double min, double max, const std::string& meaning);
CLI::Validator WholeNumberIn(long long min, long long max, const std::string& meaning);
// 8, 16 or 32.
CLI::Validator BitsPerChannel();
// "ae" or "premiere".
CLI::Validator HostApplication();

// The help of --keep-server, which match and the project commands take.
inline constexpr const char* kKeepServerHelp =
    "keep the companion server running when the effect started it in this run (it is stopped at the end "
    "otherwise, also after Ctrl-C)";

// How reading the command line ends the program: after --help, the help
// for standard output (status 0); after a bad argument, the reason and the
// command's usage for standard error (status 2).
struct CommandLineStop {
  int status = 0;
  std::string text;
};

// Reads the command line into `app`, printing nothing: nullopt to run the
// chosen command, else how the program stops.
std::optional<CommandLineStop> ParseCommandLine(CLI::App& app, int argc, const char* const* argv);
// Prints the stop's text where it belongs; returns its status.
int ShowStop(const CommandLineStop& stop);

// Runs the program's body; an exception that escapes it is reported as
// "tintora-host: <reason>" (out of memory: what the run needed), status 2.
int ReportingFailures(const std::function<int()>& body);

}  // namespace cli
