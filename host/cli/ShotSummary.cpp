/*
 * Builds the report printed after a set of shots. ColourDistance turns each picture into
 * per-channel level histograms and measures the gap between their running totals. SummaryTable
 * lays out one aligned row per ShotRow, with dashes in the match columns of shots that failed.
 */
#include "ShotSummary.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace cli {

namespace {

constexpr int kLevels = 256;

using Histogram = std::array<double, kLevels>;

// Each channel's share of pixels at each 8-bit level.
std::array<Histogram, 3> Histograms(const host::RgbaImage& picture) {
  std::array<Histogram, 3> counts{};
  const std::size_t pixels = picture.rgba.size() / 4;
  for (std::size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < 3; ++c) {
      // Clamping before rounding keeps out-of-range floats at level 0 or 255 instead of indexing
      // past the array; 0.5 becomes lround(127.5) = 128.
      const float value = std::clamp(picture.rgba[i * 4 + c], 0.0f, 1.0f);
      counts[c][static_cast<std::size_t>(std::lround(value * (kLevels - 1)))] += 1.0;
    }
  }
  for (Histogram& channel : counts) {
    // The max with 1 leaves an empty picture's histograms at zero rather than dividing by zero.
    for (double& count : channel) count /= static_cast<double>(std::max<std::size_t>(pixels, 1));
  }
  return counts;
}

// Pads or cuts `text` to `width` characters (names may be longer).
std::string Column(const std::string& text, std::size_t width) {
  // A text as long as the width or longer gets one trailing space, so columns stay apart but lose
  // alignment.
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::string Number(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

double ColourDistance(const host::RgbaImage& a, const host::RgbaImage& b) {
  const std::array<Histogram, 3> first = Histograms(a), second = Histograms(b);
  double total = 0;
  for (int c = 0; c < 3; ++c) {
    double below_first = 0, below_second = 0;
    for (int level = 0; level < kLevels; ++level) {
      below_first += first[c][level];
      below_second += second[c][level];
      // For example, a picture wholly at level 10 against one wholly at 12 differs by 1 at levels
      // 10 and 11, adding 2.
      total += std::abs(below_first - below_second);
    }
  }
  return total / 3;
}

std::string SummaryTable(const std::vector<ShotRow>& rows) {
  std::size_t name_width = 4;
  for (const ShotRow& row : rows) name_width = std::max(name_width, row.name.size());
  name_width += 2;
  std::string table = Column("shot", name_width) + "frame  frames  distance to the style  time     result\n";
  for (const ShotRow& row : rows) {
    table += Column(row.name, name_width);
    if (row.done) {
      table += Column(std::to_string(row.match_frame), 7) + Column(std::to_string(row.frames), 8) +
               Column(Number("%.1f", row.before) + " -> " + Number("%.1f", row.after), 23);
    } else {
      table += Column("-", 7) + Column("-", 8) + Column("-", 23);
    }
    table += Column(Number("%.1f s", row.seconds), 9) + (row.done ? "" : "FAILED: ") + row.result + "\n";
  }
  return table;
}

}  // namespace cli
