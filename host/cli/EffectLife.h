#pragma once

// tintora-host without a subcommand: loads the effect library into the
// stand-in host, sends it a sequence of commands (the whole life when none
// is named) and prints what happened. Its command line is in
// EffectLifeCommandLine.h.

#include "EffectLifeCommandLine.h"

namespace cli {

// Exit status: 0 when every command succeeded without misuse, 1 when one
// failed or broke a host rule, 2 when the effect did not load.
int RunEffectLife(const EffectLifeOptions& options);

}  // namespace cli
