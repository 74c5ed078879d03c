#pragma once

#include "host/SuiteRegistry.h"

namespace host {

// Registers the After Effects suites that reach the effect's own parameter
// streams: AEGP PF Interface 1, AEGP Stream 7 and 10, AEGP Dynamic Stream 5,
// AEGP Effect 2 and 4. Premiere Pro never asks for them.
void RegisterAegpStreamSuites(SuiteRegistry& registry);

}  // namespace host
