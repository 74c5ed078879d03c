/*
 * Opens a URL with the program named in the kUrlOpenerVariable environment variable, started
 * detached, or else with the shell's default handler.
 */
#include "platform/open_url.h"

#include <windows.h>

#include <shellapi.h>

#include <optional>

#include "platform/environment.h"
#include "platform/process.h"
#include "platform/run_program.h"

namespace platform {

bool OpenUrl(const std::string& url) {
  const std::optional<std::string> replacement = GetEnv(kUrlOpenerVariable);
  if (replacement && !replacement->empty()) {
    const std::optional<std::string> program = FindProgram(*replacement);
    // A named program that cannot be found fails, rather than falling back to the shell.
    if (!program) return false;
    DetachedProcess process;
    process.executable = *program;
    process.arguments = {url};
    // The NUL device discards the program's output.
    process.output_log = "NUL";
    return SpawnDetached(process).started;
  }
  // ShellExecute reports success as a value above 32.
  const HINSTANCE result = ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace platform
