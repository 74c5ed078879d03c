#pragma once

// The loopback port the effect's companion client calls, as the effect and
// the stand-in host both read it from the environment.

#include <charconv>
#include <optional>
#include <string_view>

// Environment variable that points the effect's client at another loopback
// port (tests run their own companion); read whenever a client is made.
inline constexpr const char* kCompanionPortVariable = "TINTORA_COMPANION_PORT";

// The port `text` names: decimal digits only, 1 to 65535; none otherwise.
inline std::optional<int> CompanionPortNumber(std::string_view text) {
  int port = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, port);
  if (text.empty() || error != std::errc{} || stop != end || port <= 0 || port > 65535) return std::nullopt;
  return port;
}
