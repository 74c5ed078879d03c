// tintora-host: loads an effect library into the stand-in host, sends it a
// sequence of commands and prints what happened.
//
//   tintora-host [--library PATH] [--host ae|premiere]
//                [--fail-suite "NAME:VERSION"] [--fail-call NAME=CODE]
//                [COMMAND ...]
//   tintora-host create|render|set|resave|info PROJECT ...   (ProjectCommands.h)
//   tintora-host match --reference ... --style ... --out ...  (MatchCommand.h)
//   tintora-host [COMMAND] --help
//
// COMMAND is a command name with or without its "PF_Cmd_" prefix, or its
// number. Without commands the effect's life is run once: global set-up,
// parameter set-up, sequence set-up, a UI update, the about request,
// sequence set-down, global set-down.
// Exit status: 0 when every command succeeded without misuse, 1 when one
// failed or broke a host rule, 2 when the tool could not run (a bad
// argument: the reason and the usage on standard error), 130 or 143 when
// Ctrl-C (SIGINT) or SIGTERM stopped it.
//
// This program reads the command line and answers --help and bad arguments;
// the commands run in the commands module beside it (CommandsModule.h).

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "CommandsModule.h"
#include "ToolCommandLine.h"
#include "platform/DynamicLibrary.h"
#include "platform/HostExecutable.h"

namespace {

// Runs the command in the commands module beside this program (beside its
// real file when the program is reached through a link).
int RunInCommandsModule(int argc, const char* const* argv) {
  const std::string program = platform::HostExecutablePath();
  const std::filesystem::path path = std::filesystem::path(program).parent_path() / TINTORA_COMMANDS_MODULE;
  std::string error = "the program's own path is unknown";
  // Kept loaded for the rest of the process: the libraries it brings may
  // leave threads and exit handlers behind.
  static const platform::DynamicLibrary* const module =
      program.empty() ? nullptr : platform::DynamicLibrary::Open(path, error).release();
  const auto entry =
      module == nullptr ? nullptr : reinterpret_cast<cli::CommandsEntry>(module->Symbol(cli::kCommandsEntryName));
  if (module != nullptr && entry == nullptr) error = "it has no " + std::string(cli::kCommandsEntryName);
  if (entry == nullptr) {
    std::fprintf(stderr,
                 "tintora-host: cannot load its commands from %s: %s\n"
                 "    build the target tintora-host, which puts them beside the program\n",
                 path.string().c_str(), error.c_str());
    return 2;
  }
  return entry(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  return cli::ReportingFailures([&] {
    // Whether a name has a picture format's extension is known to the
    // picture library, which only the module loads: a command line that
    // asks is read (and its help or usage error shown) by the module.
    bool asks_picture_library = false;
    cli::ToolCommandLine line(TINTORA_DEFAULT_LIBRARY, [&](const std::string&) {
      asks_picture_library = true;
      return true;
    });
    const auto stop = line.Read(argc, argv);
    if (stop && !asks_picture_library) return cli::ShowStop(*stop);
    return RunInCommandsModule(argc, argv);
  });
}
