/*
 * Converts command-line text to numbers by first checking its shape by hand: an optional sign,
 * digits and, for decimals, one optional fraction. Only text that passes reaches strtoll or
 * strtod, so their own leniency (leading spaces, hex, exponents, "inf") never applies. Range is
 * checked after the conversion.
 */
#include "Numbers.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace cli {

namespace {

// Counts the digits from `at` on.
std::size_t Digits(const std::string& text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) ++end;
  return end - at;
}

std::size_t SignLength(const std::string& text) {
  return !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
}

}  // namespace

std::optional<long long> ParseWholeNumber(const std::string& text, long long min, long long max) {
  const std::size_t sign = SignLength(text);
  const std::size_t digits = Digits(text, sign);
  // A lone "+" has no digits and is refused. "5 " is refused because its digits end before the
  // text does.
  if (digits == 0 || sign + digits != text.size()) return std::nullopt;
  // errno is cleared first so that an ERANGE left by an earlier call is not read as this value's
  // overflow.
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE || value < min || value > max) return std::nullopt;
  return value;
}

std::optional<double> ParseDecimal(const std::string& text, double min, double max) {
  const std::size_t sign = SignLength(text);
  const std::size_t whole = Digits(text, sign);
  std::size_t end = sign + whole;
  std::size_t fraction = 0;
  if (end < text.size() && text[end] == '.') {
    fraction = Digits(text, end + 1);
    end += 1 + fraction;
  }
  // "." and "-." have neither whole nor fraction digits and are refused, while "55." and ".5"
  // pass.
  if (whole + fraction == 0 || end != text.size()) return std::nullopt;
  const double value = std::strtod(text.c_str(), nullptr);
  if (!(value >= min && value <= max)) return std::nullopt;
  return value;
}

}  // namespace cli
