/*
 * Parses --match-frame: text ending in 's' gives decimal seconds from 0 to 1e7 ("1.5s" is 1.5);
 * anything else must be a whole frame number from 0 to 2^40.
 */
#include "FramePick.h"

#include "Numbers.h"

namespace cli {

std::optional<FramePick> ParseFramePick(const std::string& text) {
  FramePick pick;
  if (!text.empty() && text.back() == 's') {
    pick.seconds = ParseDecimal(text.substr(0, text.size() - 1), 0, 1e7);
    if (!pick.seconds) return std::nullopt;
  } else {
    const std::optional<long long> frame = ParseWholeNumber(text, 0, 1LL << 40);
    if (!frame) return std::nullopt;
    pick.frame = static_cast<std::size_t>(*frame);
  }
  return pick;
}

}  // namespace cli
