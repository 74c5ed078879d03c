#pragma once

// Error reports: each distinct failure goes to the analytics service at most
// once per process.

#include <string>

// Report kinds.
inline constexpr const char* kReportKindPfErr = "PF_Err";
inline constexpr const char* kReportKindPfErrException = "PF_Err_Exception";
inline constexpr const char* kReportKindStdException = "std::exception";
inline constexpr const char* kReportKindUnknownException = "UnknownException";

// Sends one failure unless it is a user's cancel (text contains
// "PF_Interrupt_CANCEL") or the same kind:text:command was sent before.
// Returns true when the report was sent. Safe on several threads at once.
bool ReportError(const std::string& kind, const std::string& text, const std::string& command);
