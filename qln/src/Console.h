#pragma once

#include <string>

namespace QLN::detail {

// One diagnostic line on the process's standard output (never the log file).
void console_line(const std::string& text);

// A client diagnostic: "[QLN] " followed by the text.
inline void qln_line(const std::string& text) { console_line("[QLN] " + text); }

}  // namespace QLN::detail
