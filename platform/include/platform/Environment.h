#pragma once

#include <optional>
#include <string>

namespace platform {

// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> GetEnv(const std::string& name);

}  // namespace platform
