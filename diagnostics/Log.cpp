#include "Log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>
#include <system_error>

#include "platform/Environment.h"
#include "platform/LocalTime.h"
#include "platform/LogFiles.h"
#include "platform/Thread.h"

namespace {

// The log configuration: fixed from load to unload except the file base
// name, which global set-up changes once under the configuration lock.
struct LogConfig {
  std::string folder_name = "Orvel";
  std::string file_base_name = "Tintora";
  LogLevel minimum_level = LogLevel::info;
};

LogConfig& Config() {
  static LogConfig config;
  return config;
}

std::mutex& ConfigLock() {
  static std::mutex lock;
  return lock;
}

std::mutex& FileLock() {
  static std::mutex lock;
  return lock;
}

std::string FileBaseName() {
  std::lock_guard<std::mutex> guard(ConfigLock());
  return Config().file_base_name;
}

// A log file refused as unsafe (a link, or a folder other users control) is
// said once on the console, each time the reason changes; it is never
// written or read. Called under the log-file lock.
void SayWhenRefused(const std::string& refusal) {
  static std::string last_refusal;
  if (refusal.empty() || refusal == last_refusal) return;
  last_refusal = refusal;
  std::cerr << ("[Tintora] Log file refused, nothing is logged there: " + refusal + "\n") << std::flush;
}

std::int64_t WallClockTicks() {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

const char* LogLevelWord(LogLevel level) {
  switch (level) {
    case LogLevel::trace: return "trace";
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::warn: return "warn";
    case LogLevel::err: return "err";
    case LogLevel::critical: return "critical";
    case LogLevel::off: return "off";
  }
  return "unknown";
}

bool LogLevelPasses(LogLevel level, LogLevel minimum) {
  return minimum != LogLevel::off && level != LogLevel::off && level >= minimum;
}

std::string FormatLogLine(LogLevel level, std::int64_t ticks, std::uint64_t thread_id,
                          std::string_view message) {
  const std::int64_t seconds = ticks / 10'000'000;
  const std::int64_t microseconds = ticks / 10 - seconds * 1'000'000;
  const std::tm local = platform::LocalTime(static_cast<std::time_t>(seconds));
  char date[32] = {};
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
  char fraction[24] = {};
  std::snprintf(fraction, sizeof fraction, "%06lld", static_cast<long long>(microseconds));

  std::string line;
  line.reserve(64 + message.size());
  line += '[';
  line += date;
  line += '.';
  line += fraction;
  line += "] [";
  line += LogLevelWord(level);
  line += "] [thread ";
  line += std::to_string(thread_id);
  line += "] ";
  line += message;
  return line;
}

void WriteLogLine(LogLevel level, const std::string& text) {
  // The filter comes first: a dropped statement reads no clock and takes no
  // lock.
  if (!LogLevelPasses(level, Config().minimum_level)) return;
  const std::string line = FormatLogLine(level, WallClockTicks(), platform::CurrentThreadId(), text);

  std::lock_guard<std::mutex> guard(FileLock());
  // Any other failure to write drops the line without a word.
  SayWhenRefused(platform::AppendToLogFile(LogFilePath(), line).refusal);
}

std::filesystem::path LogDirectory() {
  const LogConfig& config = Config();
  std::filesystem::path folder;
  // An empty LOCALAPPDATA counts as unset, so logs never land in the
  // current directory.
  const std::optional<std::string> local_app_data = platform::GetEnv("LOCALAPPDATA");
  if (local_app_data && !local_app_data->empty()) {
    folder = std::filesystem::path(*local_app_data) / config.folder_name / "Logs";
  } else {
    folder = std::filesystem::temp_directory_path() / config.folder_name;
  }
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

std::filesystem::path LogFilePath() { return LogDirectory() / (FileBaseName() + ".log"); }

void SetLogFileName(const std::string& name) {
  std::lock_guard<std::mutex> guard(ConfigLock());
  Config().file_base_name = name;
}

std::string ReadRecentLogs(std::size_t max_lines, std::size_t max_chars) {
  try {
    // One character more than can be returned tells a tail that had to be
    // cut from one that is the whole file.
    const std::size_t window = max_chars < SIZE_MAX ? max_chars + 1 : max_chars;
    std::string end;
    {
      std::lock_guard<std::mutex> guard(FileLock());
      platform::LogFileEnd read = platform::ReadLogFileEnd(LogFilePath(), window);
      SayWhenRefused(read.access.refusal);
      if (!read.access.done) return {};
      end = std::move(read.text);
    }

    // Walk back from the end counting newlines until one more than the
    // wanted number of lines has been passed.
    std::size_t pos = end.size();
    std::size_t start = 0;
    std::size_t newlines = 0;
    while (pos > 0) {
      if (newlines > max_lines) {
        start = pos + 1;
        break;
      }
      --pos;
      if (end[pos] == '\n') ++newlines;
    }

    const std::string tail = end.substr(start);
    if (tail.size() <= max_chars) return tail;
    if (max_chars < 3) return tail.substr(tail.size() - max_chars);
    return "..." + tail.substr(tail.size() - (max_chars - 3));
  } catch (...) {
    return {};
  }
}

std::string SourceTag(std::string_view file, int line, std::string_view function) {
  // The base name follows the last separator; Windows builds record
  // backslashes, other builds slashes.
  const std::size_t separator = file.find_last_of("\\/");
  const std::string_view base = separator == std::string_view::npos ? file : file.substr(separator + 1);
  std::string tag;
  tag += '[';
  tag += base;
  tag += ':';
  tag += std::to_string(line);
  tag += ':';
  tag += function;
  tag += "] ";
  return tag;
}

std::int64_t MonotonicNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string TimingMessage(std::string_view measure, std::int64_t start_ns, std::int64_t end_ns) {
  std::string message(measure);
  message += " took ";
  message += std::to_string((end_ns - start_ns) / 1'000'000);
  message += "ms";
  return message;
}

LogStatement::~LogStatement() {
  try {
    std::string text = stream_.str();
    if (!text.empty()) WriteLogLine(level_, text);
  } catch (...) {
    // The log never throws into its callers; the statement is lost.
  }
}
