#pragma once

#include "AnalyticsEvent.h"
#include "platform/LogFiles.h"

#include <cstddef>
#include <istream>
#include <optional>
#include <string>

// A crash report as read back at the next start.
struct CrashReport {
  std::string signal;
  std::string time;
  std::string message;  // the stack lines, each ending with a line feed, or the termination message
  std::string load_addr;
  std::string exec_path;
};

namespace crash {

// A report or its metadata is a few kilobytes; a larger file in the crash
// folder is not one this program wrote.
inline constexpr std::size_t kCrashFileMaxBytes = 1 << 20;

// Where the report of a crash goes within folder.
std::string PendingPathIn(const std::string& folder);

// The metadata file that goes with a pending report.
std::string MetadataPathFor(const std::string& pending_path);

// Reads a report's lines; lines it does not know are skipped.
CrashReport ParseCrashReport(std::istream& lines);

// The report at path, or nothing when there is no file it may read. The
// crash folder may be shared with other users: a file there that another
// user could have planted (a link, anything but a regular file, a file of
// theirs, an unsafe folder, or more than kCrashFileMaxBytes) is not read,
// and why goes to `refusal` (empty otherwise).
std::optional<CrashReport> ReadCrashReport(const std::string& path, std::string& refusal);

// The metadata file: one "key=value" line per property in key order, line
// feeds in values written as backslash and n. The crash folder may be shared
// with other users: a file there that another user could have planted (a
// link, a file of theirs, an unsafe folder) is refused and left untouched.
platform::LogFileAccess WriteCrashMetadata(const std::string& path, const analytics::Properties& properties);

// The properties of a metadata file; none when it is missing or refused,
// as ReadCrashReport refuses files (why goes to `refusal`).
analytics::Properties ReadCrashMetadata(const std::string& path, std::string& refusal);

// A report's time line as the event shows it: Unix seconds become
// "YYYY-MM-DDTHH:MM:SSZ" in UTC; anything else is kept as it is.
std::string CrashTimeText(const std::string& time);

// The properties of the event that reports a crash of an earlier run.
nlohmann::json CrashEventProperties(nlohmann::json properties, const CrashReport& report,
                                    const analytics::Properties& metadata);

}  // namespace crash
