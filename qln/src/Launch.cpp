/*
 * Finds where the companion is installed and starts its server. install_root reads the current
 * user's registry value, or falls back on the default folder, and the other paths are built on it.
 * launch_server resolves the server folder, the interpreter and the log folder, then spawns a
 * detached Python process that runs launcher_code. It waits briefly before marking the client as
 * having launched.
 */
#include "qln/Launch.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "Console.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/TempDir.h"
#include "qln/Error.h"
#include "qln/Rest.h"

namespace QLN {

namespace {

// The registry location read under the current user for the installation root.
constexpr const char* kRegistryKey = "Software\\Orvel";
constexpr const char* kRegistryValue = "InstallPath";
constexpr char kSeparator = platform::kPathSeparator;

std::string default_install_root() { return std::string(platform::kProgramsFolder) + kSeparator + "Orvel"; }

std::string reported_if_missing(const std::string& path) {
  // A missing path is only logged and still returned; the failure shows up later, for example when
  // the process cannot be spawned.
  if (!std::filesystem::exists(path)) detail::qln_line("path not found: " + path);
  return path;
}

// The server folder as Python sees it: forward slashes where the system
// separates with backslashes.
std::string server_folder() {
  std::string folder = companion_root() + "/Server";
  // For example, "C:\A\B/Server" becomes "C:/A/B/Server".
  if (kSeparator == '\\') std::replace(folder.begin(), folder.end(), '\\', '/');
  return folder;
}

// A single-quoted Python string literal holding `text` exactly.
std::string python_string_literal(const std::string& text) {
  // For example, a'b\c followed by a newline becomes 'a\'b\\c\x0a', so no byte can end the literal
  // early or inject code.
  static const char hex[] = "0123456789abcdef";
  std::string literal = "'";
  for (unsigned char c : text) {
    if (c == '\'' || c == '\\') {
      literal += '\\';
      literal += static_cast<char>(c);
    } else if (c < 32 || c == 127) {
      literal += "\\x";
      literal += hex[c >> 4];
      literal += hex[c & 0xF];
    } else {
      literal += static_cast<char>(c);  // UTF-8 bytes stay as they are: Python source is UTF-8
    }
  }
  return literal + "'";
}

}  // namespace

std::string install_root() {
  const platform::RegistryText value = platform::ReadCurrentUserText(kRegistryKey, kRegistryValue);
  std::string root = value.text;
  // Any other status keeps the registry text as read. An empty text stays empty, because the
  // separator is appended only to a non-empty root.
  if (value.status == platform::RegistryReadStatus::KeyNotFound) {
    root = default_install_root();
    detail::qln_line(std::string("Could not open registry key: ") + kRegistryKey +
                     ". Using the default path: " + root);
  } else if (value.status == platform::RegistryReadStatus::ValueNotFound) {
    root = default_install_root();
    detail::qln_line(std::string("Could not read registry value: ") + kRegistryValue +
                     ". Using the default path: " + root);
  }
  // For example, "D:\Apps" becomes "D:\Apps" followed by one separator.
  if (!root.empty() && root.back() != kSeparator) root += kSeparator;
  return root;
}

std::string companion_root() { return reported_if_missing(install_root() + kSeparator + "QUILLON"); }

std::string server_executable() {
  return reported_if_missing(install_root() + kSeparator + "RenderEngine" + "/QUILLON Server" +
                             platform::kExecutableSuffix);
}

std::string temp_subdir(const std::string& name) {
  std::string temp;
  if (std::optional<std::string> folder = platform::UserTempFolder()) {
    temp = *folder;
  } else {
    detail::qln_line("UserTemp path did not work");
    // Fall back on the standard library's idea of a temporary folder.
    std::error_code ignored;
    const std::filesystem::path fallback = std::filesystem::temp_directory_path(ignored);
    // The fallback gets a trailing separator so the subfolder can be appended directly. If both
    // lookups fail, temp stays empty and the path is relative to the current directory.
    if (!fallback.empty()) temp = fallback.string() + kSeparator;
  }
  const std::string path = temp + "Orvel/" + name;
  // create_directories throws filesystem_error when the folder cannot be made.
  if (!std::filesystem::exists(path)) std::filesystem::create_directories(path);
  return path;
}

std::string launcher_code(const std::string& folder) {
  // For the folder C:/A/Server this gives import sys;sys.path.append('C:/A/Server');from launcher
  // import launcher;launcher().
  return "import sys;sys.path.append(" + python_string_literal(folder) + ");from launcher import launcher;launcher()";
}

bool launch_server(Rest& client) {
  const std::string folder = server_folder();
  const std::string executable = server_executable();
  const std::string code = launcher_code(folder);
  // Creating the log folder can throw before any process is spawned.
  const std::string log_folder = temp_subdir("Logs");
  detail::qln_line("Launching Server to Logs: " + log_folder);

  // Isolated from the user's Python settings (-I), unbuffered (-u).
  platform::DetachedProcess server;
  server.executable = executable;
  server.arguments = {"-I", "-u", "-c", code};
  server.working_directory = folder;
  server.output_log = log_folder + kSeparator + "launcher.log";
  // The server listens where this client calls (QUILLON_PORT), whatever
  // port the host's environment or the server's default would give it.
  server.environment = {{"PYTHONUNBUFFERED", "1"}, {"QUILLON_PORT", std::to_string(client.port)}};
  // Built only for the log lines; the spawn uses the executable and arguments themselves.
  const std::string command_line = platform::CommandLineText(server.executable, server.arguments);
  detail::qln_line("Launching Server: " + command_line);

  const platform::SpawnOutcome outcome = platform::SpawnDetached(server);
  // Problems with the log file are reported but do not stop the launch; only a process that did
  // not start throws.
  if (!outcome.log_refusal.empty()) detail::qln_line("Launcher log refused: " + outcome.log_refusal);
  if (!outcome.log_opened) detail::qln_line("Could not create log file: " + std::to_string(outcome.log_error_number));
  if (!outcome.started) {
    const std::string error_number = std::to_string(outcome.error_number);
    detail::qln_line("Could not start the server launcher: " + command_line + " from " + folder);
    detail::qln_line("DWORD error " + error_number);
    throw QLNErr(ErrorCode::InstallationError, "Cannot start server", error_number);
  }
  // Together these pauses hold the caller for 350 ms before the flag is set. Nothing checks here
  // that the server is listening.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  client.launch_attempted = true;
  return true;
}

}  // namespace QLN
