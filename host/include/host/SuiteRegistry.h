#pragma once

// The host's suites by name and version, handed out through SPBasicSuite.
// Counts acquisitions so that a suite the effect forgot to release, or a
// release without acquisition, shows up as misuse.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "SPBasic.h"
#include "host/FaultInjector.h"

namespace host {

class SuiteRegistry {
 public:
  explicit SuiteRegistry(FaultInjector& faults) : faults_(faults) {}

  // Makes `suite` (a record of function pointers that outlives the
  // registry) available as (name, version); replaces an earlier one.
  void Register(const std::string& name, std::int32_t version, const void* suite);
  void Unregister(const std::string& name, std::int32_t version);

  SPErr Acquire(const char* name, std::int32_t version, const void** suite);
  SPErr Release(const char* name, std::int32_t version);

  // "name vN xK" for every suite acquired more often than released.
  std::vector<std::string> Unreleased() const;
  std::vector<std::string> TakeMisuses();
  // How often (name, version) was acquired in total.
  int AcquireCount(const std::string& name, std::int32_t version) const;

 private:
  using Key = std::pair<std::string, std::int32_t>;
  struct Entry {
    const void* suite = nullptr;
    int outstanding = 0;
    int acquired_total = 0;
  };
  FaultInjector& faults_;
  mutable std::mutex lock_;
  std::map<Key, Entry> suites_;
  std::vector<std::string> misuses_;
};

}  // namespace host
