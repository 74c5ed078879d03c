#pragma once

// How much memory the stand-in host lets one run take for pictures and
// frames. Sizes come from what a file's header or a clip's container
// declares and are checked here before anything is allocated for them, so
// that a file claiming a huge picture is refused with what it would need
// instead of running the machine out of memory.
//
// The budget is 2 GB unless TINTORA_HOST_MEMORY_GB names another (a whole
// or decimal number of gigabytes, for machines with more to give).

#include <cstdint>
#include <string>

namespace host {

inline constexpr const char* kMemoryBudgetVariable = "TINTORA_HOST_MEMORY_GB";

// The budget in bytes.
std::uint64_t MemoryBudgetBytes();

// "3.2 GB": bytes in decimal gigabytes, rounded up to a tenth.
std::string GigabytesText(std::uint64_t bytes);

// True when `bytes` fit the budget; else false, with `error` saying that
// `what` needs that much and how to allow it. The largest need checked is
// kept for OutOfMemoryText.
bool WithinMemoryBudget(std::uint64_t bytes, const std::string& what, std::string& error);

// What to tell the user when an allocation failed all the same: how much
// the run was estimated to need.
std::string OutOfMemoryText();

}  // namespace host
