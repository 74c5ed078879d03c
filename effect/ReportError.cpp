#include "ReportError.h"

#include <mutex>
#include <set>

#include "ErrorReportEvent.h"
#include "Log.h"

namespace {

// Keys of the failures already reported. It only grows, for the life of the
// loaded library.
struct ReportedFailures {
  std::mutex lock;
  std::set<std::string> keys;
};

ReportedFailures& Reported() {
  static ReportedFailures reported;
  return reported;
}

// True when `key` was not yet in the set (and is now).
bool InsertNewKey(const std::string& key) {
  ReportedFailures& reported = Reported();
  std::lock_guard<std::mutex> guard(reported.lock);
  return reported.keys.insert(key).second;
}

}  // namespace

bool ReportError(const std::string& kind, const std::string& text, const std::string& command) {
  // A user's cancel is not a failure.
  if (text.find("PF_Interrupt_CANCEL") != std::string::npos) return false;
  if (!InsertNewKey(kind + ":" + text + ":" + command)) return false;

  ErrorReport report{kind, text, "EffectMain", command, ReadRecentLogs(10, 2000)};
  SendErrorReportEvent(report);
  return true;
}
