#include "render/CubeFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ios>
#include <locale>
#include <sstream>
#include <system_error>

namespace render {
namespace {

constexpr int kGrid = kLutGridSize;
constexpr std::size_t kEntryCount = kLutFloatCount / 3;  // 32,768 grid points

// The words of a line, split at spaces and tabs.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (true) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) return words;
    const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
    words.push_back(line.substr(at, end - at));
    at = end;
  }
}

// Built by appending: GCC 12 at -O3 mistakes "'" + std::string(word) for an
// overlapping copy (-Wrestrict), which stops the optimised builds.
std::string Quoted(std::string_view word) { return std::string("'").append(word).append("'"); }

enum class NumberFault {
  None,
  NotANumber,
  NotFinite
};

// A number written in decimal (an optional sign, digits, a point, an
// exponent) that a float holds as a finite value.
NumberFault ParseFinite(std::string_view word, float& value) {
  std::string_view digits = word;
  if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') digits.remove_prefix(1);
  const char* end = digits.data() + digits.size();
  const std::from_chars_result parsed = std::from_chars(digits.data(), end, value, std::chars_format::general);
  if (parsed.ec == std::errc::invalid_argument || parsed.ptr != end) return NumberFault::NotANumber;
  if (parsed.ec == std::errc::result_out_of_range || !std::isfinite(value)) return NumberFault::NotFinite;
  return NumberFault::None;
}

// Three numbers after a keyword (DOMAIN_MIN, DOMAIN_MAX) or on an entry
// line; `first` is the index of the first of them in `words`.
std::optional<std::string> ParseTriple(const std::vector<std::string_view>& words, std::size_t first,
                                       float (&triple)[3]) {
  if (words.size() - first != 3) {
    return "three numbers expected, found " + std::to_string(words.size() - first);
  }
  for (int c = 0; c < 3; ++c) {
    const std::string_view word = words[first + c];
    switch (ParseFinite(word, triple[c])) {
      case NumberFault::NotANumber: return Quoted(word) + " is not a number";
      case NumberFault::NotFinite: return Quoted(word) + " is not a finite number";
      case NumberFault::None: break;
    }
  }
  return std::nullopt;
}

// The reader's state: what has been seen so far and the entries in cube
// order.
class CubeReader {
 public:
  CubeReader() : cube_(kLutFloatCount) {}

  // Why `line` cannot stand at this point, or nothing.
  std::optional<std::string> ReadLine(std::string_view line) {
    const std::vector<std::string_view> words = Words(line);
    if (words.empty() || words[0].front() == '#' || words[0] == "TITLE") return std::nullopt;
    if (words[0] == "LUT_3D_SIZE") return ReadSize(words);
    if (words[0] == "DOMAIN_MIN") return ReadDomain(words, 0.0f);
    if (words[0] == "DOMAIN_MAX") return ReadDomain(words, 1.0f);
    return ReadEntry(words);
  }

  // Why the text, read to its end, is not a whole table, or nothing.
  std::optional<std::string> Finish() const {
    if (!size_seen_) return std::string("no LUT_3D_SIZE line");
    if (entries_ != kEntryCount) {
      return std::to_string(entries_) + " entries where LUT_3D_SIZE 32 needs " + std::to_string(kEntryCount);
    }
    return std::nullopt;
  }

  const std::vector<float>& Cube() const { return cube_; }

 private:
  std::optional<std::string> ReadSize(const std::vector<std::string_view>& words) {
    if (size_seen_) return std::string("a second LUT_3D_SIZE line");
    if (words.size() != 2) return std::string("LUT_3D_SIZE takes one whole number");
    int size = 0;
    const char* end = words[1].data() + words[1].size();
    const std::from_chars_result parsed = std::from_chars(words[1].data(), end, size);
    if (parsed.ec != std::errc() || parsed.ptr != end) {
      return "LUT_3D_SIZE takes one whole number, not " + Quoted(words[1]);
    }
    if (size != kGrid) return "LUT_3D_SIZE is " + std::to_string(size) + "; only 32 is supported";
    size_seen_ = true;
    return std::nullopt;
  }

  // The table maps 0 .. 1 on each channel; another domain would be read
  // as if it were that one.
  static std::optional<std::string> ReadDomain(const std::vector<std::string_view>& words, float wanted) {
    float bounds[3];
    if (auto fault = ParseTriple(words, 1, bounds)) return std::string(words[0]) + ": " + *fault;
    for (const float bound : bounds) {
      if (bound != wanted) {
        return std::string(words[0]) + " is not " + (wanted == 0.0f ? "0 0 0" : "1 1 1") +
               ": only the domain 0 .. 1 is supported";
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> ReadEntry(const std::vector<std::string_view>& words) {
    float rgb[3];
    // A word that is no number where an entry begins: a keyword this
    // reader does not know (LUT_1D_SIZE, ...) or junk.
    if (ParseFinite(words[0], rgb[0]) == NumberFault::NotANumber) {
      return "unexpected " + Quoted(words[0]);
    }
    if (!size_seen_) return std::string("a table entry before LUT_3D_SIZE");
    if (auto fault = ParseTriple(words, 0, rgb)) return fault;
    if (entries_ == kEntryCount) return "more than " + std::to_string(kEntryCount) + " entries";
    std::memcpy(cube_.data() + 3 * entries_, rgb, sizeof rgb);
    ++entries_;
    return std::nullopt;
  }

  std::vector<float> cube_;
  std::size_t entries_ = 0;
  bool size_seen_ = false;
};

}  // namespace

std::vector<float> CubeOrderFromStrip(const LutStrip& lut) {
  // Both orders keep red fastest: whole runs of 32 red entries move.
  std::vector<float> cube(kLutFloatCount);
  for (int gi = 0; gi < kGrid; ++gi) {
    for (int bi = 0; bi < kGrid; ++bi) {
      const float* run = lut.values + LutStripTriple(0, gi, bi);
      std::memcpy(cube.data() + CubeOrderTriple(0, gi, bi), run, sizeof(float) * 3 * kGrid);
    }
  }
  return cube;
}

void StripFromCubeOrder(std::span<const float, kLutFloatCount> cube, LutStrip& lut) {
  for (int gi = 0; gi < kGrid; ++gi) {
    for (int bi = 0; bi < kGrid; ++bi) {
      const float* run = cube.data() + CubeOrderTriple(0, gi, bi);
      std::memcpy(lut.values + LutStripTriple(0, gi, bi), run, sizeof(float) * 3 * kGrid);
    }
  }
}

void WriteCube(std::ostream& out, const LutStrip& lut, std::string_view title) {
  // Formatted apart from `out`, whose locale may not be changed while it
  // writes: the file format wants a decimal point, whatever the user's
  // locale says.
  std::ostringstream text;
  text.imbue(std::locale::classic());
  const std::vector<float> cube = CubeOrderFromStrip(lut);
  text << "TITLE \"" << title << "\"\n";
  text << "LUT_3D_SIZE " << kGrid << "\n";
  text << "DOMAIN_MIN 0.0 0.0 0.0\n";
  text << "DOMAIN_MAX 1.0 1.0 1.0\n";
  text.setf(std::ios::fixed, std::ios::floatfield);
  text.precision(6);
  for (std::size_t i = 0; i < cube.size(); ++i) {
    if (i % 3 == 0 && i != 0) text << '\n';
    text << cube[i] << ' ';
  }
  text << '\n';
  const std::string bytes = std::move(text).str();
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string CubeReadFailure::Message() const { return "line " + std::to_string(line) + ": " + reason; }

std::optional<CubeReadFailure> ReadCube(std::istream& text, LutStrip& lut) {
  CubeReader reader;
  std::size_t number = 0;
  for (std::string line; std::getline(text, line);) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (auto reason = reader.ReadLine(line)) return CubeReadFailure{number, std::move(*reason)};
  }
  if (text.bad()) return CubeReadFailure{number, "the text could not be read to its end"};
  if (auto reason = reader.Finish()) return CubeReadFailure{number, std::move(*reason)};
  StripFromCubeOrder(std::span<const float, kLutFloatCount>(reader.Cube().data(), kLutFloatCount), lut);
  return std::nullopt;
}

}  // namespace render
