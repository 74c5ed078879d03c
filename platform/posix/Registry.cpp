#include "platform/Registry.h"

#include <cstdlib>
#include <cstring>

namespace platform {

RegistryText ReadCurrentUserText(const std::string& key_path, const std::string& value_name) {
  const char* value = std::getenv(RegistryStandInVariable(key_path, value_name).c_str());
  if (value == nullptr) return {RegistryReadStatus::KeyNotFound, {}};
  // The registry read is bounded to 2048 bytes; keep the stand-in the same.
  return {RegistryReadStatus::Found, std::string(value, strnlen(value, 2047))};
}

}  // namespace platform
