#pragma once

// Failures the stand-in host produces on demand: a suite the host pretends
// not to have, or a named host call that answers with a chosen error.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "AE_EffectTypes.h"

namespace host {

class FaultInjector {
 public:
  static constexpr int kAlways = -1;

  // Acquiring (name, version) fails with kSPSuiteNotFoundError.
  void MakeSuiteUnavailable(const std::string& name, std::int32_t version);
  bool IsSuiteUnavailable(const std::string& name, std::int32_t version) const;

  // The host call `call` (the callback's or suite function's own name, for
  // example "host_new_handle" or "AEGP_GetLayerName") answers `error` for
  // its next `times` calls, or always. Calls that return a pointer answer
  // null instead.
  void FailCall(const std::string& call, A_long error, int times = kAlways);
  // The error for this call of `call`, or 0; uses up one failure.
  A_long Consume(const std::string& call);

  void Clear();

 private:
  struct CallFault {
    A_long error;
    int remaining;
  };
  mutable std::mutex lock_;
  std::set<std::pair<std::string, std::int32_t>> unavailable_suites_;
  std::map<std::string, CallFault> call_faults_;
};

}  // namespace host
