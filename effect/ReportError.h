#pragma once

// Error reports: each distinct failure goes to the analytics service at most
// once per process.

#include <string>

// Report kinds.
inline constexpr const char* kReportKindPfErr = "PF_Err";
inline constexpr const char* kReportKindPfErrException = "PF_Err_Exception";
inline constexpr const char* kReportKindStdException = "std::exception";
inline constexpr const char* kReportKindUnknownException = "UnknownException";

// One failure as the analytics exception event carries it.
struct ErrorReport {
  std::string kind;       // event type: one of the kinds above
  std::string text;       // event value
  std::string component;  // "EffectMain"
  std::string command;    // property "command"
  std::string recent_logs;  // property "recent_logs": the log's tail
};

// Sends one failure unless it is a user's cancel (text contains
// "PF_Interrupt_CANCEL") or the same kind:text:command was sent before.
// Returns true when the report was sent. Safe on several threads at once.
bool ReportError(const std::string& kind, const std::string& text, const std::string& command);

// Hands a new report to the analytics client's exception event; the client
// drops it when it is not running.
void SendErrorReportEvent(const ErrorReport& report);
