// The font built into the library for text drawn into frames.
#pragma once

#include <cstddef>
#include <span>

namespace resources {

// Roboto Mono Bold as a TrueType file, in the library's read-only data.
std::span<const unsigned char> RobotoMonoBold();

}  // namespace resources
