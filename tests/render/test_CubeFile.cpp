// The .cube text: what the writer emits reads back to the same table, the
// reader takes the variants other tools write, and every damaged file is
// refused with the line and the reason, leaving the table untouched.
#include "render/CubeFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <locale>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kGrid = render::kLutGridSize;
constexpr std::size_t kFirstEntryLine = 5;  // after TITLE, size and domain lines

// A table whose every grid point and channel holds a value of its own, some
// outside 0 .. 1, all exact at three decimals (so six decimals give them
// back to the bit).
std::unique_ptr<render::LutStrip> DistinctTable() {
  auto lut = std::make_unique<render::LutStrip>();
  for (int gi = 0; gi < kGrid; ++gi) {
    for (int bi = 0; bi < kGrid; ++bi) {
      for (int ri = 0; ri < kGrid; ++ri) {
        // LutStripTriple gives the offset of the point's red value; green and blue follow it.
        float* point = lut->values + render::LutStripTriple(ri, gi, bi);
        // Red depends only on ri, green only on gi, and blue on bi and ri, so the three values
        // identify the point. For example, ri = 1 gives red (7 - 30) / 1000 = -0.023 and blue
        // 0.001.
        point[0] = static_cast<float>(ri * 7 - 30) / 1000.0f;
        point[1] = static_cast<float>(gi * 11 + 500) / 1000.0f;
        point[2] = static_cast<float>(bi * 13 + ri) / 1000.0f;
      }
    }
  }
  return lut;
}

// A table of one value everywhere, to see that a refused read leaves it.
std::unique_ptr<render::LutStrip> FilledTable(float value) {
  auto lut = std::make_unique<render::LutStrip>();
  std::fill(std::begin(lut->values), std::end(lut->values), value);
  return lut;
}

bool SameTable(const render::LutStrip& a, const render::LutStrip& b) {
  // Compares bits, so a read must reproduce each float exactly, not just nearly.
  return std::memcmp(a.values, b.values, sizeof a.values) == 0;
}

std::string WrittenText(const render::LutStrip& lut) {
  std::ostringstream out;
  render::WriteCube(out, lut, "Tintora");
  return out.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each '\n' but keeps a '\r' from CR LF, and a final newline adds no empty line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Joined(const std::vector<std::string>& lines, const char* ending = "\n") {
  std::string text;
  // Every line gets the ending, including the last, so the text always ends with a line break.
  for (const std::string& line : lines) text += line + ending;
  return text;
}

std::optional<render::CubeReadFailure> Read(const std::string& text, render::LutStrip& lut) {
  std::istringstream in(text);
  // An empty optional means the read succeeded.
  return render::ReadCube(in, lut);
}

// Writes ',' for the decimal point, as many users' locales do.
struct CommaDecimals : std::numpunct<char> {
  // Used below to make the stream print "0,25"; the writer must not pick this up.
  char do_decimal_point() const override { return ','; }
};

TEST(CubeFile, WhatTheWriterEmitsReadsBackToTheSameTable) {
  const auto table = DistinctTable();
  const std::string text = WrittenText(*table);
  // -9 appears nowhere in the written table, so any entry the read skips would show.
  const auto read = FilledTable(-9.0f);
  const auto failure = Read(text, *read);
  // gtest builds the message only when the assertion fails, which is when failure holds a value.
  ASSERT_FALSE(failure) << failure->Message();
  EXPECT_TRUE(SameTable(*read, *table));
}

// Entry n of the file is the grid point red n % 32, green n / 32 % 32, blue
// n / 1024, whichever order the table keeps in memory.
TEST(CubeFile, EntriesRunRedFastestThenGreenThenBlue) {
  const auto table = DistinctTable();
  const std::vector<std::string> lines = Lines(WrittenText(*table));
  // Four header lines, then 32 * 32 * 32 = 32768 entries, one per line.
  ASSERT_EQ(lines.size(), kFirstEntryLine - 1 + 32768);
  // Six decimals and a space after each number, the trailing one included.
  EXPECT_EQ(lines[kFirstEntryLine - 1], "-0.030000 0.500000 0.000000 ");
  EXPECT_EQ(lines[kFirstEntryLine - 1 + 1], "-0.023000 0.500000 0.001000 ");     // red + 1
  EXPECT_EQ(lines[kFirstEntryLine - 1 + 32], "-0.030000 0.511000 0.000000 ");    // green + 1
  EXPECT_EQ(lines[kFirstEntryLine - 1 + 1024], "-0.030000 0.500000 0.013000 ");  // blue + 1

  // No title or domain lines. Each entry holds its own grid indices, so the read shows where entry
  // n landed; for (3, 17, 29), n is 29 * 1024 + 17 * 32 + 3 = 30243.
  std::string text = "LUT_3D_SIZE 32\n";
  for (int n = 0; n < 32768; ++n) {
    text += std::to_string(n % 32) + " " + std::to_string(n / 32 % 32) + " " + std::to_string(n / 1024) + "\n";
  }
  const auto read = FilledTable(0.0f);
  ASSERT_FALSE(Read(text, *read));
  const struct {
    int ri, gi, bi;
  } points[] = {{0, 0, 0}, {5, 0, 0}, {0, 7, 0}, {0, 0, 9}, {3, 17, 29}, {31, 31, 31}};
  for (const auto& p : points) {
    const float* point = read->values + render::LutStripTriple(p.ri, p.gi, p.bi);
    EXPECT_EQ(point[0], static_cast<float>(p.ri));
    EXPECT_EQ(point[1], static_cast<float>(p.gi));
    EXPECT_EQ(point[2], static_cast<float>(p.bi));
  }
}

TEST(CubeFile, WritesDecimalPointsWhateverTheLocaleAndLeavesTheStreamAsItWas) {
  std::ostringstream out;
  // The locale takes ownership of the facet and deletes it.
  out.imbue(std::locale(std::locale::classic(), new CommaDecimals));
  // A precision the writer must not use, and must restore afterwards.
  out.precision(3);
  render::WriteCube(out, *DistinctTable(), "Look");
  const std::vector<std::string> lines = Lines(out.str());
  ASSERT_GE(lines.size(), kFirstEntryLine);
  EXPECT_EQ(lines[0], "TITLE \"Look\"");
  EXPECT_EQ(lines[2], "DOMAIN_MIN 0.0 0.0 0.0");
  EXPECT_EQ(lines[kFirstEntryLine - 1], "-0.030000 0.500000 0.000000 ");

  out.str("");
  out << 0.25;
  // The writer switched the stream only for its own output: the comma locale and precision 3 apply
  // again.
  EXPECT_EQ(out.str(), "0,25");  // the caller's locale and precision again
  EXPECT_EQ(out.precision(), 3);
}

// Texts other tools write, or a user edits by hand, that hold the same table.
TEST(CubeFile, ReadsTheVariantsOfTheFormat) {
  const auto table = DistinctTable();
  const std::vector<std::string> written = Lines(WrittenText(*table));
  using Edit = std::function<std::string(std::vector<std::string>)>;
  const struct {
    const char* what;
    Edit edit;
  } cases[] = {
      {"CR LF line ends", [](std::vector<std::string> lines) { return Joined(lines, "\r\n"); }},
      {"comments and blank lines",
       [](std::vector<std::string> lines) {
         // After this insert, index 3 is DOMAIN_MIN, so the blank line goes just before it.
         lines.insert(lines.begin(), "# written by hand");
         lines.insert(lines.begin() + 3, "");
         lines.insert(lines.begin() + 100, "   # between entries");
         lines.push_back("");
         return Joined(lines);
       }},
      {"no title, no domain",
       [](std::vector<std::string> lines) {
         // The domain lines are erased before the title, so the title's removal cannot shift them.
         lines.erase(lines.begin() + 2, lines.begin() + 4);
         lines.erase(lines.begin());
         return Joined(lines);
       }},
      {"tabs, signs, exponents, no trailing space",
       [](std::vector<std::string> lines) {
         // The same values as the first entry, -0.03 0.5 0, written another way.
         lines[kFirstEntryLine - 1] = "-3e-2\t+0.5 0";
         lines[1] = "LUT_3D_SIZE\t32";
         return Joined(lines);
       }},
      {"domain written as whole numbers",
       [](std::vector<std::string> lines) {
         lines[2] = "DOMAIN_MIN 0 0 0";
         lines[3] = "DOMAIN_MAX 1 1 1";
         return Joined(lines);
       }},
      {"no newline after the last entry",
       [](std::vector<std::string> lines) {
         std::string text = Joined(lines);
         text.pop_back();
         return text;
       }},
  };
  for (const auto& c : cases) {
    const auto read = FilledTable(-9.0f);
    const auto failure = Read(c.edit(written), *read);
    // Message() is evaluated only when the check fails, which is when failure holds a value.
    EXPECT_FALSE(failure) << c.what << ": " << failure->Message();
    EXPECT_TRUE(SameTable(*read, *table)) << c.what;
  }
}

// Each case is one small change to a good file; the message names the line
// (counted from 1) and what is wrong there.
TEST(CubeFile, RefusesDamagedFilesWithTheLineAndTheReason) {
  const std::vector<std::string> written = Lines(WrittenText(*DistinctTable()));
  // The last line of a good file, 4 + 32768 = 32772.
  const std::size_t last_line = written.size();
  using Edit = std::function<void(std::vector<std::string>&)>;
  // Replaces a line given by its number from 1.
  const auto set = [](std::size_t line, std::string text) -> Edit {
    return [line, text](std::vector<std::string>& lines) { lines[line - 1] = text; };
  };
  const auto insert = [](std::size_t line, std::string text) -> Edit {
    return [line, text](std::vector<std::string>& lines) {
      // The new text becomes line `line`, and the old line moves down one.
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(line - 1), text);
    };
  };
  const auto entry = kFirstEntryLine + 700;
  const struct {
    Edit edit;
    std::string message;
  } cases[] = {
      {set(2, "LUT_3D_SIZE 17"), "line 2: LUT_3D_SIZE is 17; only 32 is supported"},
      {set(2, "LUT_3D_SIZE 33"), "line 2: LUT_3D_SIZE is 33; only 32 is supported"},
      {set(2, "LUT_3D_SIZE"), "line 2: LUT_3D_SIZE takes one whole number"},
      {set(2, "LUT_3D_SIZE 32.0"), "line 2: LUT_3D_SIZE takes one whole number, not '32.0'"},
      {set(2, "LUT_3D_SIZE 32 32"), "line 2: LUT_3D_SIZE takes one whole number"},
      {set(2, "# LUT_3D_SIZE 32"), "line 5: a table entry before LUT_3D_SIZE"},
      {insert(entry, "LUT_3D_SIZE 32"), "line " + std::to_string(entry) + ": a second LUT_3D_SIZE line"},
      {set(2, "LUT_1D_SIZE 32"), "line 2: unexpected 'LUT_1D_SIZE'"},
      {set(entry, "LUT_3D_INPUT_RANGE 0 1"), "line " + std::to_string(entry) + ": unexpected 'LUT_3D_INPUT_RANGE'"},
      {[](std::vector<std::string>& lines) { lines.pop_back(); },
       "line " + std::to_string(last_line - 1) + ": 32767 entries where LUT_3D_SIZE 32 needs 32768"},
      {[](std::vector<std::string>& lines) { lines.erase(lines.begin() + 9); },
       "line " + std::to_string(last_line - 1) + ": 32767 entries where LUT_3D_SIZE 32 needs 32768"},
      {[](std::vector<std::string>& lines) { lines.push_back("0.5 0.5 0.5"); },
       "line " + std::to_string(last_line + 1) + ": more than 32768 entries"},
      {set(entry, "nan 0.5 0.5"), "line " + std::to_string(entry) + ": 'nan' is not a finite number"},
      {set(entry, "0.5 -inf 0.5"), "line " + std::to_string(entry) + ": '-inf' is not a finite number"},
      {set(entry, "0.5 0.5 1e39"), "line " + std::to_string(entry) + ": '1e39' is not a finite number"},
      {set(entry, "0.5 0.5x 0.5"), "line " + std::to_string(entry) + ": '0.5x' is not a number"},
      {set(entry, "0.5 0,5 0.5"), "line " + std::to_string(entry) + ": '0,5' is not a number"},
      {set(entry, "0.5 0.5"), "line " + std::to_string(entry) + ": three numbers expected, found 2"},
      {set(entry, "0.5 0.5 0.5 0.5"), "line " + std::to_string(entry) + ": three numbers expected, found 4"},
      {set(entry, "junk"), "line " + std::to_string(entry) + ": unexpected 'junk'"},
      {set(4, "DOMAIN_MAX 2.0 2.0 2.0"), "line 4: DOMAIN_MAX is not 1 1 1: only the domain 0 .. 1 is supported"},
      {set(3, "DOMAIN_MIN 0.0 0.0 -0.5"), "line 3: DOMAIN_MIN is not 0 0 0: only the domain 0 .. 1 is supported"},
      {set(3, "DOMAIN_MIN 0.0 0.0"), "line 3: DOMAIN_MIN: three numbers expected, found 2"},
      {set(4, "DOMAIN_MAX 1 1 one"), "line 4: DOMAIN_MAX: 'one' is not a number"},
      {[](std::vector<std::string>& lines) { lines.clear(); }, "line 0: no LUT_3D_SIZE line"},
      {[](std::vector<std::string>& lines) { lines.resize(4); lines.erase(lines.begin() + 1); },
       "line 3: no LUT_3D_SIZE line"},
  };
  for (const auto& c : cases) {
    // Each case edits its own copy of the good file.
    std::vector<std::string> lines = written;
    c.edit(lines);
    const auto read = FilledTable(-9.0f);
    const auto failure = Read(Joined(lines), *read);
    // Stops the test at the first file that is read without complaint, before Message() is called
    // on an empty optional.
    ASSERT_TRUE(failure) << c.message;
    EXPECT_EQ(failure->Message(), c.message);
    // The refused file must not change the table at all, even where valid entries came before the
    // damaged line.
    EXPECT_TRUE(SameTable(*read, *FilledTable(-9.0f))) << c.message << ": the table was changed";
  }
}

// The two orders are one table: converting there and back loses nothing.
TEST(CubeFile, CubeOrderAndStripOrderConvertBothWays) {
  const auto table = DistinctTable();
  const std::vector<float> cube = render::CubeOrderFromStrip(*table);
  ASSERT_EQ(cube.size(), render::kLutFloatCount);
  // The same grid point and channel, found through each order's own offset.
  EXPECT_EQ(cube[render::CubeOrderTriple(3, 17, 29) + 2], table->values[render::LutStripTriple(3, 17, 29) + 2]);
  const auto back = FilledTable(0.0f);
  // The span's fixed extent is kLutFloatCount, which the size check above guarantees for this
  // vector.
  render::StripFromCubeOrder(std::span<const float, render::kLutFloatCount>(cube.data(), cube.size()), *back);
  EXPECT_TRUE(SameTable(*back, *table));
}

}  // namespace
