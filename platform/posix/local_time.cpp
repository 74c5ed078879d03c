/*
 * Splits seconds into local calendar fields using the reentrant localtime_r.
 */
#include "platform/local_time.h"

namespace platform {

std::tm LocalTime(std::time_t seconds) {
  std::tm fields{};
  ::localtime_r(&seconds, &fields);
  return fields;
}

}  // namespace platform
