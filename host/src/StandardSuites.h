#pragma once

#include "host/SuiteRegistry.h"

namespace host {

// Registers the suites every host of this kind offers: PF Handle 2, PF ANSI
// 1, PF Param Utils 3, PF Pixel Format 1, PF World 2, PF Effect Sequence
// Data 1, PF AE Adv App 2 and AEGP Utility 11.
void RegisterStandardSuites(SuiteRegistry& registry);

}  // namespace host
