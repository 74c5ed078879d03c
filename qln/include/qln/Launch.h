#pragma once

#include <string>

namespace QLN {

class Rest;

// Where the maker's software is installed: the current user's registry value
// "Software\Orvel" / "InstallPath", else the default folder; always ending
// with a separator (unless empty).
std::string install_root();

// The companion's folder under the installation root (reported on the
// console when missing, returned anyway).
std::string companion_root();

// The companion's Python interpreter that runs the server.
std::string server_executable();

// The folder "Orvel/<name>" in the user's temporary folder, created with its
// parents when missing (std::filesystem::filesystem_error when it cannot be).
std::string temp_subdir(const std::string& name);

// The Python code that starts the server from `server_folder`. The folder is
// written as a correctly escaped Python string literal, so no character of
// an installation path can change the code.
std::string launcher_code(const std::string& server_folder);

// Starts the companion server as a detached process writing to
// "<temp>/Orvel/Logs/launcher.log", listening on client.port (QUILLON_PORT
// in its environment), and sets client.launch_attempted. Does not
// wait for the server to answer. Throws QLNErr code 15 "Cannot start server"
// (details: the system's error number) when the process cannot be created.
bool launch_server(Rest& client);

}  // namespace QLN
