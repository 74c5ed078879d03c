#pragma once

#include "host/SuiteRegistry.h"

namespace host {

// The Drawbot suites (Draw 1, Supplier 1, Surface 2, Path 1) drawing with
// cairo, and the PF Effect Custom UI Suite (1) that hands out a drawing
// reference for an event's context (host/PanelDrawing.h).
void RegisterDrawbotSuites(SuiteRegistry& registry);

}  // namespace host
