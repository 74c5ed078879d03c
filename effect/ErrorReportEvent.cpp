#include "ErrorReportEvent.h"

#include <exception>

#include "Analytics.h"
#include "AnalyticsEvent.h"
#include "Log.h"

namespace {

void TrackException(const ErrorReport& report) {
  analytics_track_exception(report.kind, report.text, report.component,
                            {{"command", report.command}, {"recent_logs", report.recent_logs}});
}

}  // namespace

// The analytics client's exception event; the client drops it when
// analytics are not running. Nothing raised here may reach the dispatcher.
void SendErrorReportEvent(const ErrorReport& report) {
  try {
    try {
      TrackException(report);
    } catch (const nlohmann::json::type_error&) {
      // A host text, or a log tail cut inside a character, that is not
      // UTF-8: send it with the broken bytes replaced rather than not at all.
      ErrorReport repaired = report;
      repaired.text = analytics::ValidUtf8(report.text);
      repaired.command = analytics::ValidUtf8(report.command);
      repaired.recent_logs = analytics::ValidUtf8(report.recent_logs);
      TrackException(repaired);
    }
  } catch (const std::exception& failure) {
    LogStatement(LogLevel::warn) << "Error report not sent: " << failure.what();
  }
}
