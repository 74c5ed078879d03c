/*
 * Tells whether standard output or standard error is attached to a terminal.
 */
#include "platform/Terminal.h"

#include <io.h>
#include <stdio.h>

namespace platform {

bool IsTerminal(StandardStream stream) {
  return _isatty(_fileno(stream == StandardStream::Output ? stdout : stderr)) != 0;
}

}  // namespace platform
