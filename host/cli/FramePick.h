#pragma once

// Which frame of a reference tintora-host match presses Match Here on, as
// --match-frame writes it.

#include <cstddef>
#include <optional>
#include <string>

namespace cli {

// Which frame to match on: a frame number (from 0) or a time in seconds.
struct FramePick {
  std::optional<std::size_t> frame;
  std::optional<double> seconds;
};

// "24" is frame 24, "1.5s" or "2s" is the frame shown at that time.
// Nullopt for anything else (numbers by the strict rule).
std::optional<FramePick> ParseFramePick(const std::string& text);

}  // namespace cli
