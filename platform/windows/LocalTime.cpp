/*
 * Splits seconds into local calendar fields with localtime_s, the Windows reentrant form.
 */
#include "platform/LocalTime.h"

namespace platform {

std::tm LocalTime(std::time_t seconds) {
  std::tm fields{};
  ::localtime_s(&fields, &seconds);
  return fields;
}

}  // namespace platform
