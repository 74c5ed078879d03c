#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "FramePick.h"

namespace cli {

// What tintora-host match was asked to do.
struct MatchOptions {
  std::vector<std::string> references;  // pictures, folders, clips and @lists of them
  std::string style, out, library;
  double intensity = 100;
  int bits = 8;
  bool premiere = false;
  bool quiet = false;
  bool one_lut = false;      // a set of shots graded through the first match's one LUT
  bool keep_server = false;  // the companion server the effect started runs on after the run
  FramePick match_frame{std::size_t{0}, std::nullopt};
};

}  // namespace cli
