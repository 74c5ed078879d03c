#pragma once

// One failure as the analytics exception event carries it, and its sending.

#include <string>

struct ErrorReport {
  std::string kind;         // event type: one of the report kinds (ReportError.h)
  std::string text;         // event value
  std::string component;    // "EffectMain"
  std::string command;      // property "command"
  std::string recent_logs;  // property "recent_logs": the log's tail
};

// Hands a new report to the analytics client's exception event; the client
// drops it when it is not running.
void SendErrorReportEvent(const ErrorReport& report);
