/*
 * Reads an optional memory limit in gigabytes from an environment variable and checks estimated
 * picture or frame sizes against it. Each checked size also raises a shared record of the largest
 * need, which the out-of-memory message reports.
 */
#include "host/MemoryBudget.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/Environment.h"

namespace host {

namespace {

constexpr double kBytesPerGigabyte = 1e9;
constexpr std::uint64_t kDefaultBudget = 2'000'000'000;

std::atomic<std::uint64_t> largest_need{0};

}  // namespace

std::uint64_t MemoryBudgetBytes() {
  const std::optional<std::string> text = platform::GetEnv(kMemoryBudgetVariable);
  if (!text || text->empty()) return kDefaultBudget;
  char* end = nullptr;
  const double gigabytes = std::strtod(text->c_str(), &end);
  // A value that is no positive number of gigabytes leaves the default.
  if (end == text->c_str() || *end != '\0' || !(gigabytes > 0) || gigabytes > 1e6) return kDefaultBudget;
  // Gigabytes here are decimal: 2.5 gives 2,500,000,000 bytes, and the 1e6 cap keeps the product
  // well inside 64 bits.
  return static_cast<std::uint64_t>(gigabytes * kBytesPerGigabyte);
}

std::string GigabytesText(std::uint64_t bytes) {
  char text[32];
  // Rounds up to one decimal so a need never looks smaller: 1,234,000,000 bytes gives 12.34, ceil
  // 13, shown as 1.3 GB.
  std::snprintf(text, sizeof text, "%.1f GB", std::ceil(static_cast<double>(bytes) / kBytesPerGigabyte * 10) / 10);
  return text;
}

bool WithinMemoryBudget(std::uint64_t bytes, const std::string& what, std::string& error) {
  std::uint64_t seen = largest_need.load();
  // On failure compare_exchange_weak reloads seen, so the loop stops once bytes no longer exceeds
  // it or the store succeeds.
  while (bytes > seen && !largest_need.compare_exchange_weak(seen, bytes)) {
  }
  const std::uint64_t budget = MemoryBudgetBytes();
  if (bytes <= budget) return true;
  error = what + " needs " + GigabytesText(bytes) + " of memory, more than the " + GigabytesText(budget) +
          " this run may take (" + kMemoryBudgetVariable + " sets another limit)";
  return false;
}

std::string OutOfMemoryText() {
  const std::uint64_t need = largest_need.load();
  return "out of memory: the system gave less than the run needed" +
         (need > 0 ? " (its largest picture or frame was estimated at " + GigabytesText(need) + ")" : std::string());
}

}  // namespace host
