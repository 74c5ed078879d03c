#pragma once

// The help and contact page: its address carries the product, its version
// and the host, so that support sees where the user comes from.

#include <string>

#include "AE_Effect.h"

// The maker's web site the help page lives on.
inline constexpr const char* kMakerWebSite = "https://www.orvel.com";

// The page's address for a host: application id (in_data appl_id), the major
// number of its effect-interface version and its release year.
std::string HelpUrl(A_long appl_id, int spec_version_major, const std::string& host_year);

// The host's release year, read from the host executable's path: the first
// "20" followed by two digits that makes a year from 2014 to 2100, else
// "unknown".
std::string HostAppYear();
std::string HostAppYearFromPath(const std::string& path);
