#pragma once

#include <ctime>

namespace platform {

// Calendar fields of `seconds` since 1970-01-01 00:00 UTC in the local time
// zone. Safe to call from several threads at once.
std::tm LocalTime(std::time_t seconds);

}  // namespace platform
