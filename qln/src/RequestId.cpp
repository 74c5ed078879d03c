#include <random>

#include "qln/Rest.h"

namespace QLN {

std::string make_request_id() {
  static const char hex[] = "0123456789abcdef";
  static const char shape[] = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
  // A fresh generator per id, seeded from the operating system's random
  // source; one draw per digit, its top bits giving the digit.
  std::random_device os_random;
  std::mt19937 generator(os_random());
  std::string id;
  id.reserve(sizeof shape - 1);
  for (const char* c = shape; *c != '\0'; ++c) {
    switch (*c) {
      case 'x': id += hex[generator() >> 28]; break;
      case 'y': id += hex[(generator() >> 30) + 8]; break;
      default: id += *c;
    }
  }
  return id;
}

}  // namespace QLN
