/*
 * Records test faults behind one mutex: suite versions that lookups should treat as missing, and
 * per-call errors that Consume hands back to the named callback until their count runs out.
 */
#include "host/FaultInjector.h"

namespace host {

void FaultInjector::MakeSuiteUnavailable(const std::string& name, std::int32_t version) {
  std::lock_guard<std::mutex> guard(lock_);
  unavailable_suites_.emplace(name, version);
}

bool FaultInjector::IsSuiteUnavailable(const std::string& name, std::int32_t version) const {
  std::lock_guard<std::mutex> guard(lock_);
  return unavailable_suites_.count({name, version}) != 0;
}

void FaultInjector::FailCall(const std::string& call, A_long error, int times) {
  std::lock_guard<std::mutex> guard(lock_);
  call_faults_[call] = CallFault{error, times};
}

A_long FaultInjector::Consume(const std::string& call) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = call_faults_.find(call);
  if (found == call_faults_.end()) return 0;
  const A_long error = found->second.error;
  // A kAlways count never runs down; otherwise, for example, times 2 returns the error on two
  // calls and erases the entry on the second, after which Consume returns 0 again.
  if (found->second.remaining != kAlways && --found->second.remaining <= 0) {
    call_faults_.erase(found);
  }
  return error;
}

void FaultInjector::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  unavailable_suites_.clear();
  call_faults_.clear();
}

}  // namespace host
