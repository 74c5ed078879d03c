#include "Console.h"

#include <iostream>
#include <mutex>

namespace QLN::detail {

void console_line(const std::string& text) {
  // Lines from several threads must not interleave mid-line.
  static std::mutex console_mutex;
  std::lock_guard lock(console_mutex);
  std::cout << text << std::endl;
}

}  // namespace QLN::detail
