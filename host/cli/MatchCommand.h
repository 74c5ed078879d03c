#pragma once

// tintora-host match: the colour match of a clip to a style, end to end
// (MatchCommand.cpp), or of a set of shots to one style (ShotSet.h). Its
// command line is in MatchCommandLine.h.

#include "MatchOptions.h"

namespace cli {

int RunMatch(const MatchOptions& options);

}  // namespace cli
