/*
 * Keeps suite pointers keyed by name and version and hands them out through Acquire, counting what
 * callers still hold until they Release. Each entry keeps an outstanding count and a running total
 * of acquisitions. A release with nothing outstanding is logged as a misuse and leaves the counts
 * unchanged. Every access to the map and the misuse list happens under lock_.
 */
#include "host/SuiteRegistry.h"

namespace host {

void SuiteRegistry::Register(const std::string& name, std::int32_t version, const void* suite) {
  std::lock_guard<std::mutex> guard(lock_);
  // operator[] keeps an existing entry's counts, so re-registering swaps only the pointer.
  suites_[{name, version}].suite = suite;
}

void SuiteRegistry::Unregister(const std::string& name, std::int32_t version) {
  std::lock_guard<std::mutex> guard(lock_);
  suites_.erase({name, version});
}

SPErr SuiteRegistry::Acquire(const char* name, std::int32_t version, const void** suite) {
  if (suite == nullptr || name == nullptr) return kSPBadParameterError;
  *suite = nullptr;
  if (faults_.IsSuiteUnavailable(name, version)) return kSPSuiteNotFoundError;
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = suites_.find({name, version});
  // An entry whose pointer is null counts as not found.
  if (found == suites_.end() || found->second.suite == nullptr) return kSPSuiteNotFoundError;
  ++found->second.outstanding;
  ++found->second.acquired_total;
  *suite = found->second.suite;
  return kSPNoError;
}

SPErr SuiteRegistry::Release(const char* name, std::int32_t version) {
  if (name == nullptr) return kSPBadParameterError;
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = suites_.find({name, version});
  if (found == suites_.end() || found->second.outstanding == 0) {
    misuses_.push_back("release of suite not acquired: " + std::string(name) + " v" +
                       std::to_string(version));
    return kSPSuiteAlreadyReleasedError;
  }
  --found->second.outstanding;
  return kSPNoError;
}

std::vector<std::string> SuiteRegistry::Unreleased() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> unreleased;
  for (const auto& [key, entry] : suites_) {
    if (entry.outstanding > 0) {
      // Each held suite is reported as, for example, "name v2 x3" for three unreleased
      // acquisitions.
      unreleased.push_back(key.first + " v" + std::to_string(key.second) + " x" +
                           std::to_string(entry.outstanding));
    }
  }
  return unreleased;
}

std::vector<std::string> SuiteRegistry::TakeMisuses() {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> taken;
  taken.swap(misuses_);
  return taken;
}

int SuiteRegistry::AcquireCount(const std::string& name, std::int32_t version) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = suites_.find({name, version});
  // The total is never reduced by Release.
  return found == suites_.end() ? 0 : found->second.acquired_total;
}

}  // namespace host
