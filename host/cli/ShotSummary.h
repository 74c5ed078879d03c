#pragma once

// What tintora-host match tells about a set of shots when it ends: a table
// with a row per shot (the frame matched, how far its colours were from the
// style before and after the grade, how long it took, where its results
// went or why it failed), and the distance those columns show.

#include <cstddef>
#include <string>
#include <vector>

#include "host/Images.h"

namespace cli {

// How far two pictures' colours are apart whatever each one frames: for
// red, green and blue the area between the two pictures' cumulative
// histograms of that channel (how far, in 8-bit levels, the values of one
// would have to move on average to be distributed as the other's), the
// mean of the three. 0 for the same colours in any arrangement.
double ColourDistance(const host::RgbaImage& a, const host::RgbaImage& b);

struct ShotRow {
  std::string name;
  bool done = false;
  std::size_t match_frame = 0;
  std::size_t frames = 0;
  double before = 0, after = 0;  // ColourDistance to the style of the source and graded frame
  double seconds = 0;
  std::string result;  // the outputs written, or why the shot failed
};

// The table, one line per shot under a heading, columns aligned.
std::string SummaryTable(const std::vector<ShotRow>& rows);

}  // namespace cli
