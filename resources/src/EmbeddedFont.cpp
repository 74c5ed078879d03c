/*
 * Wraps the extern font bytes and their byte count in a read-only span without copying them.
 */
#include "resources/EmbeddedFont.h"

namespace resources {

extern const unsigned char kRobotoMonoBoldData[];
extern const std::size_t kRobotoMonoBoldDataSize;

std::span<const unsigned char> RobotoMonoBold() {
  return {kRobotoMonoBoldData, kRobotoMonoBoldDataSize};
}

}  // namespace resources
