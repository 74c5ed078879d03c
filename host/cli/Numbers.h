#pragma once

// The one rule for numbers on tintora-host's command line: plain decimal
// text, nothing else. "", " 5", "0x10", "1e3", "inf", "nan" and "8.5" where
// a whole number is wanted are all refused, so every command reads the same
// text as the same number.

#include <optional>
#include <string>

namespace cli {

// An optional sign, digits, and for decimals an optional fraction
// ("12", "-3", "0.5", "55."). Nullopt for anything else, or outside
// [min, max].
std::optional<long long> ParseWholeNumber(const std::string& text, long long min, long long max);
std::optional<double> ParseDecimal(const std::string& text, double min, double max);

}  // namespace cli
