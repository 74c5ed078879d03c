/*
 * Opens a URL with the program named in the opener variable, else xdg-open. The program is started
 * detached, its output goes to /dev/null, and the result says only whether it started.
 */
#include "platform/open_url.h"

#include <optional>

#include "platform/environment.h"
#include "platform/process.h"
#include "platform/run_program.h"

namespace platform {

bool OpenUrl(const std::string& url) {
  const std::optional<std::string> replacement = GetEnv(kUrlOpenerVariable);
  const std::string opener = replacement && !replacement->empty() ? *replacement : "xdg-open";
  const std::optional<std::string> program = FindProgram(opener);
  // False when FindProgram does not find the opener, so nothing is spawned.
  if (!program) return false;
  DetachedProcess process;
  process.executable = *program;
  process.arguments = {url};
  process.output_log = "/dev/null";
  return SpawnDetached(process).started;
}

}  // namespace platform
