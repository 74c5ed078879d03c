/*
 * Builds the help page's address from the product, its version and the host, and reads the host's
 * release year as the first plausible year in its executable's path.
 */
#include "HelpPage.h"

#include <cctype>

#include "ProductIdentity.h"
#include "platform/HostExecutable.h"

std::string HelpUrl(A_long appl_id, int spec_version_major, const std::string& host_year) {
  std::string host_app;
  if (appl_id == PF_APPL_ID_AFTER_EFFECTS) host_app = "ae";
  if (appl_id == PF_APPL_ID_PREMIERE) host_app = "premiere";
  // The host code and the major number run together, so After Effects with major 13 gives
  // host_app=ae13, and an unknown id gives just 13.
  return std::string(kMakerWebSite) + "/r/plugin-contact?" + "plugin_name=" + kProductName +
         "&version=" + kProductVersion + "&host_app=" + host_app + std::to_string(spec_version_major) +
         "&app_version=" + host_year + "&os=windows&arch=x64";
}

std::string HostAppYearFromPath(const std::string& path) {
  const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  for (std::size_t i = 0; i + 4 <= path.size(); ++i) {
    // Only four characters starting with "20" reach stoi, so it cannot throw; 2000 to 2013 fail
    // the range check and the scan goes on.
    if (path[i] != '2' || path[i + 1] != '0' || !digit(path[i + 2]) || !digit(path[i + 3])) continue;
    const int year = std::stoi(path.substr(i, 4));
    if (year >= 2014 && year <= 2100) return path.substr(i, 4);
  }
  return "unknown";
}

std::string HostAppYear() { return HostAppYearFromPath(platform::HostExecutablePath()); }
