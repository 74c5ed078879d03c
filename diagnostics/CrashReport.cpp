/*
 * Names the pending report and its metadata file, and parses a report written by
 * ComposeExceptionReport or ComposeTerminationReport back into a CrashReport. It also writes and
 * reads the key=value metadata. Both reads go through platform::ReadWholeLogFile capped at
 * kCrashFileMaxBytes and hand its refusal text to the caller. CrashEventProperties then merges the
 * report and metadata into the event JSON, turning the stored Unix time into UTC text and each
 * address-bearing stack line into an unresolved frame.
 */
#include "CrashReport.h"

#include "platform/FatalFaults.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>

namespace crash {

namespace {

constexpr char kPendingFileName[] = "pending_crash.txt";
constexpr char kMetadataFileName[] = "crash_metadata.txt";

// rfind starting at position 0 can match only at the start of text.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

std::string EscapeLineFeeds(const std::string& value) {
  std::string escaped;
  for (char c : value) {
    if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string UnescapeLineFeeds(const std::string& value) {
  std::string plain;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == 'n') {
      plain += '\n';
      ++i;
    } else {
      plain += value[i];
    }
  }
  return plain;
}

std::optional<long long> LeadingInteger(const std::string& text) {
  // A digit must follow an optional minus, so "", " 12" and "-x" give nothing. stoll then reads
  // only the leading digits ("1700000000abc" gives 1700000000), and a value out of range gives
  // nothing.
  std::size_t digits_at = (!text.empty() && text[0] == '-') ? 1 : 0;
  if (digits_at >= text.size() || text[digits_at] < '0' || text[digits_at] > '9') return std::nullopt;
  try {
    return std::stoll(text);
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
}

nlohmann::json CrashFrames(const std::string& stack_lines) {
  nlohmann::json frames = nlohmann::json::array();
  std::size_t start = 0;
  while (start < stack_lines.size()) {
    std::size_t end = stack_lines.find('\n', start);
    if (end == std::string::npos) end = stack_lines.size();
    std::string line = stack_lines.substr(start, end - start);
    // Only lines longer than one character that contain "0x" become frames. For a termination
    // report, message holds the exception text, which becomes a frame only if it contains "0x".
    if (line.size() > 1 && line.find("0x") != std::string::npos) {
      frames.push_back({{"platform", "custom"},
                        {"lang", "cpp"},
                        {"function", line},
                        {"in_app", true},
                        {"resolved", false}});
    }
    // A final line without a line feed is still handled; end + 1 then passes the size and ends the
    // loop.
    start = end + 1;
  }
  return frames;
}

}  // namespace

std::string PendingPathIn(const std::string& folder) {
  return (std::filesystem::path(folder) / kPendingFileName).string();
}

std::string MetadataPathFor(const std::string& pending_path) {
  std::size_t at = pending_path.rfind(kPendingFileName);
  if (at == std::string::npos) return pending_path + ".metadata";
  // Replaces the last occurrence: "/tmp/pending_crash.txt.bak" gives
  // "/tmp/crash_metadata.txt.bak". sizeof counts the terminator, hence the - 1.
  return pending_path.substr(0, at) + kMetadataFileName + pending_path.substr(at + sizeof(kPendingFileName) - 1);
}

CrashReport ParseCrashReport(std::istream& lines) {
  struct Field {
    const char* prefix;
    std::string CrashReport::*member;
  };
  static const Field kFields[] = {{"SIGNAL: ", &CrashReport::signal},
                                  {"TIME: ", &CrashReport::time},
                                  {"LOAD_ADDR: ", &CrashReport::load_addr},
                                  {"EXEC_PATH: ", &CrashReport::exec_path},
                                  {"MESSAGE: ", &CrashReport::message}};
  CrashReport report;
  bool in_stack = false;
  std::string line;
  while (std::getline(lines, line)) {
    bool known = false;
    for (const Field& field : kFields) {
      if (!StartsWith(line, field.prefix)) continue;
      // The value is everything after the prefix; a repeated field keeps its last line.
      report.*field.member = line.substr(std::char_traits<char>::length(field.prefix));
      known = true;
      break;
    }
    // MODULE_SIZE is recognised only so that it ends the stack section; its value is dropped.
    // Every line after "STACKTRACE:", "  Exception at: 0x..." included, goes to message until a
    // known field appears.
    if (known || StartsWith(line, "MODULE_SIZE: ")) {
      in_stack = false;
    } else if (line == "STACKTRACE:") {
      in_stack = true;
    } else if (in_stack) {
      report.message += line + "\n";
    }
  }
  return report;
}

std::optional<CrashReport> ReadCrashReport(const std::string& path, std::string& refusal) {
  const platform::LogFileContent file = platform::ReadWholeLogFile(path, kCrashFileMaxBytes);
  // The refusal text is passed on whether or not the read was done.
  refusal = file.access.refusal;
  if (!file.access.done) return std::nullopt;
  std::istringstream lines(file.bytes);
  return ParseCrashReport(lines);
}

platform::LogFileAccess WriteCrashMetadata(const std::string& path, const analytics::Properties& properties) {
  std::string text;
  for (const auto& [key, value] : properties) text += key + "=" + EscapeLineFeeds(value) + "\n";
  return platform::ReplaceFileText(path, text);
}

analytics::Properties ReadCrashMetadata(const std::string& path, std::string& refusal) {
  analytics::Properties properties;
  const platform::LogFileContent file = platform::ReadWholeLogFile(path, kCrashFileMaxBytes);
  refusal = file.access.refusal;
  std::istringstream lines(file.bytes);
  std::string line;
  // Lines without '=' are skipped. Only the first '=' splits, so a value may contain '=', and a
  // repeated key keeps its last value.
  while (std::getline(lines, line)) {
    std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    properties[line.substr(0, equals)] = UnescapeLineFeeds(line.substr(equals + 1));
  }
  return properties;
}

std::string CrashTimeText(const std::string& time) {
  auto seconds = LeadingInteger(time);
  if (!seconds) return time;
  using namespace std::chrono;
  // e.g. "86400" gives 1970-01-02T00:00:00Z; "-1" floors to the day before and gives
  // 1969-12-31T23:59:59Z. A date outside the calendar's range keeps the original text.
  sys_seconds moment{std::chrono::seconds(*seconds)};
  sys_days day = floor<days>(moment);
  year_month_day date{day};
  if (!date.ok()) return time;
  hh_mm_ss clock{moment - day};
  char text[40];
  std::snprintf(text, sizeof(text), "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

nlohmann::json CrashEventProperties(nlohmann::json properties, const CrashReport& report,
                                    const analytics::Properties& metadata) {
  // These keys overwrite any of the same name in properties. load_address and exec_path are set
  // only when the report has them, and the metadata is added after them.
  properties["crash_from_previous_session"] = true;
  properties["crash_timestamp"] = CrashTimeText(report.time);
  if (!report.load_addr.empty()) properties["load_address"] = report.load_addr;
  if (!report.exec_path.empty()) properties["exec_path"] = report.exec_path;
  analytics::AddTextProperties(properties, metadata);
  properties["$exception_list"] = nlohmann::json::array(
      {analytics::ExceptionEntry(report.signal, "Application crashed (from previous session)", false,
                                 CrashFrames(report.message))});
  return properties;
}

}  // namespace crash
