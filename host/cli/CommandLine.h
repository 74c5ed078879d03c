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

// What the chosen command does once the whole command line has been read;
// returns the exit status.
using CommandRun = std::function<int()>;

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

// Reads the command line into `app`. The exit status when the program
// stops here (0 after --help, 2 after a bad argument); nullopt to run the
// chosen command.
std::optional<int> ReadCommandLine(CLI::App& app, int argc, char** argv);

}  // namespace cli
