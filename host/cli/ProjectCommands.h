#pragma once

// tintora-host's project commands: make a project with the effect on a
// picture (create), render its frames (render), change its values (set),
// save it again (resave), describe it (info). Their command lines are in
// ProjectCommandLine.h.

#include "ProjectCommandLine.h"

namespace cli {

// Runs the project command `arguments` name. Exit status: 0 done, 1 the
// effect failed or broke a host rule, 2 the command could not run.
int RunProjectCommand(const ProjectArguments& arguments);

}  // namespace cli
