#pragma once

// The command line of tintora-host's effect life run (EffectLife.h): the
// program's own options and commands, used when no subcommand is named.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AE_Effect.h"
#include "CommandLine.h"

namespace cli {

struct EffectLifeOptions {
  std::string library;
  A_long appl_id = PF_APPL_ID_AFTER_EFFECTS;
  std::vector<std::pair<std::string, std::int32_t>> unavailable_suites;
  std::vector<std::pair<std::string, A_long>> failing_calls;
  std::vector<PF_Cmd> commands;  // empty: the whole life
};

// Adds the life run's options to the program; added after the subcommands,
// which exclude them.
void AddEffectLife(CLI::App& app, const std::string& default_library, EffectLifeOptions& options);

// A command by name (with or without its "PF_Cmd_" prefix) or number.
std::optional<PF_Cmd> ParseEffectCommand(const std::string& text);

}  // namespace cli
