#pragma once

// The plug-in's log file: one plain-text file per user, one line per
// statement. Handlers write through a scoped statement:
//
//   LogStatement(LogLevel::info) << "Welcome!";
//   LOG_SOURCE(LogLevel::debug) << "GlobalSetdown...";   // source-tagged
//   LOG_TIMING("lut_lookup_time", start_ns);              // trace timing line
//
// Statements below the minimum level (info) cost only the building of their
// text. Nothing here throws into its callers or reports its own failures.

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

enum class LogLevel : std::uint8_t {
  trace = 0,
  debug = 1,
  info = 2,
  warn = 3,
  err = 4,
  critical = 5,
  off = 6,
};

// The word a level prints as: "trace" ... "critical"; "unknown" above off.
const char* LogLevelWord(LogLevel level);

// True when a statement at `level` reaches the file under `minimum`.
bool LogLevelPasses(LogLevel level, LogLevel minimum);

// One complete line without its end of line:
// "[YYYY-MM-DD HH:MM:SS.uuuuuu] [level] [thread N] message".
// `ticks` are 100-nanosecond units since 1970-01-01 00:00 UTC; the date and
// time are printed in the local time zone.
std::string FormatLogLine(LogLevel level, std::int64_t ticks, std::uint64_t thread_id,
                          std::string_view message);

// Filters, formats and appends one line to the log file.
void WriteLogLine(LogLevel level, const std::string& text);

// Folder of the log file, created when missing: LOCALAPPDATA/Orvel/Logs, or
// the temporary directory/Orvel when LOCALAPPDATA is not set.
std::filesystem::path LogDirectory();
// LogDirectory() / (file base name + ".log").
std::filesystem::path LogFilePath();
// Renames the log file (base name without ".log"); global set-up makes it
// "Tintora_Adobe".
void SetLogFileName(const std::string& name);

// The end of the log file: at most `max_lines` lines and `max_chars`
// characters; longer tails are cut at the front and begin with "...".
// Empty when the file is missing or empty.
std::string ReadRecentLogs(std::size_t max_lines, std::size_t max_chars);

// "[" + base name of `file` + ":" + line + ":" + function + "] ".
std::string SourceTag(std::string_view file, int line, std::string_view function);

// Monotonic clock reading in nanoseconds, for timing messages.
std::int64_t MonotonicNanoseconds();
// "<measure> took <whole ms>ms" for the time since `start_ns`.
std::string TimingMessage(std::string_view measure, std::int64_t start_ns, std::int64_t end_ns);

// A scoped log statement: stream the message in; the line is written when
// the statement ends. An empty statement writes nothing.
class LogStatement {
 public:
  explicit LogStatement(LogLevel level) : level_(level) {}
  ~LogStatement();
  LogStatement(const LogStatement&) = delete;
  LogStatement& operator=(const LogStatement&) = delete;

  template <typename T>
  LogStatement& operator<<(const T& value) {
    try {
      stream_ << value;
    } catch (...) {
      // A statement that cannot be built is lost, never thrown.
    }
    return *this;
  }

 private:
  LogLevel level_;
  std::ostringstream stream_;
};

#define LOG_SOURCE(level) LogStatement(level) << SourceTag(__FILE__, __LINE__, __func__)
#define LOG_TIMING(measure, start_ns) \
  LOG_SOURCE(LogLevel::trace) << TimingMessage(measure, start_ns, MonotonicNanoseconds())
