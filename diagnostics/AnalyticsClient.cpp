/*
 * Callers on any thread turn each event into finished JSON text and push it onto queue_ under
 * queue_lock_. The single sender thread started by init takes the oldest entry and posts it,
 * waking on queue_changed_ or after config_.sender_wait. running_, initialized_ and stop_ are
 * atomics read without the lock. shutdown sets stop_, wakes the sender and joins it once the queue
 * is drained. installCrashHandler points the crash module at a pending-report file, then queues
 * and deletes any report an earlier run left there, together with the metadata that
 * setCrashMetadata wrote.
 */
#include "AnalyticsClient.h"

#include "AnalyticsConsole.h"
#include "AnalyticsIdentity.h"
#include "CrashHandler.h"
#include "platform/FatalFaults.h"
#include "platform/LogFiles.h"
#include "platform/StackTrace.h"
#include "platform/SystemInfo.h"

#include <filesystem>

namespace {

constexpr std::size_t kExceptionValueBytes = 500;
constexpr std::size_t kExceptionFrames = 15;
// How often flush looks at the queue again.
constexpr auto kFlushPoll = std::chrono::milliseconds(50);

std::int64_t UnixSecondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

PostHogClient::PostHogClient(PostHogConfig config) : config_(std::move(config)) {
  source_.api_key = config_.api_key;
  source_.library_name = config_.library_name;
  source_.library_version = config_.library_version;
}

// shutdown returns at once when init never finished, so destroying an unstarted client does not
// block.
PostHogClient::~PostHogClient() { shutdown(); }

bool PostHogClient::init() {
  // A later call returns true without starting a second sender.
  if (init_done_) return true;
  init_done_ = true;
  if (config_.distinct_id) {
    source_.distinct_id = *config_.distinct_id;
  } else {
    // Without a hardware address, the id is "unknown-" plus the current Unix seconds, so it
    // changes between runs that start in different seconds.
    source_.distinct_id = analytics::DerivedDistinctId().value_or(analytics::FallbackDistinctId(UnixSecondsNow()));
  }
  source_.os = platform::OperatingSystemDescription();
  // When no thread can be created, std::thread throws std::system_error, which StartClient in
  // Analytics.cpp catches; initialized_ then stays false.
  sender_ = std::thread([this] { sendQueue(); });
  // Set only after the sender exists, so accepting() lets no event into a queue before anything
  // reads it.
  initialized_.store(true);
  analytics::ClientSays("Initialized, distinct_id: " + source_.distinct_id.substr(0, 8) + "...");
  return true;
}

void PostHogClient::capture(const std::string& event, const analytics::Properties& properties) {
  if (!accepting()) return;
  nlohmann::json all = analytics::FixedProperties(source_);
  analytics::AddTextProperties(all, properties);
  // EventText is where invalid UTF-8 throws, so on that error enqueue is never reached and the
  // queue holds no partial event.
  enqueue(analytics::EventText(source_, event, all));
  analytics::ClientSays("Queued event: " + event);
}

void PostHogClient::captureException(const std::string& type, const std::string& message,
                                     const std::string& component, const analytics::Properties& properties) {
  if (!accepting()) return;
  // Leaves out this function's own frame: the first frame is the caller's.
  std::vector<platform::StackFrame> stack = platform::CaptureStackFrames(1, kExceptionFrames);
  nlohmann::json all = analytics::FixedProperties(source_);
  if (!component.empty()) all["component"] = component;
  // Added after component, so a caller property named "component" replaces it.
  analytics::AddTextProperties(all, properties);
  // Example: a 600-byte message is sent as its first 500 bytes or fewer, ending on a character
  // boundary.
  all["$exception_list"] = nlohmann::json::array(
      {analytics::ExceptionEntry(type, analytics::Utf8Prefix(message, kExceptionValueBytes), true,
                                 analytics::ExceptionFrames(stack, config_.library_name))});
  enqueue(analytics::EventText(source_, "$exception", all));
  analytics::ClientSays("Queued exception: " + type);
}

// Polls rather than waiting on queue_changed_, which only signals pushes and stop. An empty queue
// means the sender has taken the last event, not that its post has finished.
void PostHogClient::flush(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(queue_lock_);
      if (queue_.empty()) return;
    }
    // A timeout of zero or less checks the queue once and then returns.
    if (std::chrono::steady_clock::now() >= deadline) {
      analytics::ClientWarns("Flush timeout");
      return;
    }
    std::this_thread::sleep_for(kFlushPoll);
  }
}

void PostHogClient::shutdown() {
  if (!initialized_.load()) return;
  {
    std::lock_guard<std::mutex> lock(queue_lock_);
    // stop_ is set under queue_lock_ so the sender cannot test its predicate between this store
    // and the notify, then sleep through the whole sender_wait.
    stop_.store(true);
  }
  queue_changed_.notify_all();
  // Waits for the drain loop in sendQueue, so shutdown can block up to kSendTimeout per event
  // still queued.
  if (sender_.joinable()) sender_.join();
  initialized_.store(false);
  // running_ starts true and is never set back, so a shut-down client accepts no more events.
  running_.store(false);
  analytics::ClientSays("Shutdown complete");
}

void PostHogClient::enqueue(std::string event_json) {
  {
    std::lock_guard<std::mutex> lock(queue_lock_);
    queue_.push_back(std::move(event_json));
  }
  queue_changed_.notify_one();
}

// Caller must hold queue_lock_.
std::optional<std::string> PostHogClient::takeOldest() {
  if (queue_.empty()) return std::nullopt;
  std::string oldest = std::move(queue_.front());
  queue_.pop_front();
  return oldest;
}

void PostHogClient::sendQueue() {
  while (!stop_.load()) {
    std::unique_lock<std::mutex> lock(queue_lock_);
    // The predicate skips the wait when events are already queued; after a timeout with nothing
    // queued, takeOldest returns nothing and the loop checks stop_ again.
    queue_changed_.wait_for(lock, config_.sender_wait, [this] { return !queue_.empty() || stop_.load(); });
    std::optional<std::string> event = takeOldest();
    lock.unlock();
    if (event) analytics::PostEvent(config_.host, *event);
  }
  // Stopping: what is still queued goes out first, oldest first.
  for (;;) {
    std::optional<std::string> event;
    {
      std::lock_guard<std::mutex> lock(queue_lock_);
      event = takeOldest();
    }
    if (!event) break;
    analytics::PostEvent(config_.host, *event);
  }
}

bool PostHogClient::installCrashHandler(const std::string& folder) {
  std::string reports = folder.empty() ? platform::PerUserCrashFolder(config_.library_name) : folder;
  std::error_code ignored;
  std::filesystem::create_directories(reports, ignored);
  const std::string pending = crash::PendingPathIn(reports);
  // The report is written while the process dies, where only the file
  // itself can be checked: its folder is checked now.
  if (!crash::CrashHandlersInstalled()) {
    // Only checked while no handlers exist; later installations keep the first path, and
    // pickUpPendingReport reads that path through InstalledPendingPath.
    if (const std::string refusal = platform::SharedFolderRefusal(reports); !refusal.empty()) {
      crash_reports_off_ = true;
      analytics::ClientWarns("Crash reports are off: " + refusal);
      return false;
    }
  }
  // A second installation keeps the first.
  if (crash::InstallCrashHandlers(pending) == crash::Installation::path_too_long) {
    // A report left on disk is not picked up when the install stops here.
    crash_reports_off_ = true;
    analytics::ClientWarns("Crash reports are off: the report path is " + std::to_string(pending.size()) +
                           " characters long, more than the " + std::to_string(crash::kPathCapacity - 1) +
                           " the crash handler can hold: " + pending);
    return false;
  }
  analytics::ClientSays("Crash handler installed: " + crash::InstalledPendingPath());
  // Reached on every successful call, so each later client queues any report left at the installed
  // path.
  pickUpPendingReport();
  return true;
}

void PostHogClient::setCrashMetadata(const analytics::Properties& properties) {
  // Asks the process-wide handlers, so handlers installed through an earlier client count too.
  if (!crash::CrashHandlersInstalled()) {
    // Said already when crash reports were turned off.
    if (crash_reports_off_) return;
    analytics::ClientWarns("Warning: setCrashMetadata called before installCrashHandler");
    return;
  }
  // Metadata sits beside the pending report at a path derived from it, so the next run finds both
  // together.
  const platform::LogFileAccess written =
      crash::WriteCrashMetadata(crash::MetadataPathFor(crash::InstalledPendingPath()), properties);
  if (written.done) {
    analytics::ClientSays("Crash metadata saved (" + std::to_string(properties.size()) + " properties)");
  } else if (!written.refusal.empty()) {
    analytics::ClientWarns("Crash metadata not saved: " + written.refusal);
  } else {
    analytics::ClientWarns("Failed to save crash metadata");
  }
}

void PostHogClient::captureCrashReport(const CrashReport& report) {
  if (!accepting()) return;
  std::string refusal;
  analytics::Properties metadata =
      crash::ReadCrashMetadata(crash::MetadataPathFor(crash::InstalledPendingPath()), refusal);
  if (!refusal.empty()) analytics::ClientWarns("Crash metadata not read: " + refusal);
  nlohmann::json all = crash::CrashEventProperties(analytics::FixedProperties(source_), report, metadata);
  enqueue(analytics::EventText(source_, "$exception", all));
  analytics::ClientSays("Queued crash report: " + report.signal);
}

void PostHogClient::pickUpPendingReport() {
  const std::string pending = crash::InstalledPendingPath();
  std::string refusal;
  std::optional<CrashReport> report = crash::ReadCrashReport(pending, refusal);
  if (!refusal.empty()) analytics::ClientWarns("Crash report not read: " + refusal);
  if (!report) return;
  analytics::ClientSays("Found crash report: " + report->signal);
  try {
    captureCrashReport(*report);
  } catch (const nlohmann::json::exception& error) {
    // A report that cannot become an event would otherwise block every
    // later start; it is dropped like an unsent event.
    analytics::ClientWarns(std::string("Crash report dropped: ") + error.what());
  }
  // Both files are removed whether the report was queued, ignored by a client not accepting, or
  // dropped, so a report is queued at most once.
  std::error_code ignored;
  std::filesystem::remove(pending, ignored);
  std::filesystem::remove(crash::MetadataPathFor(pending), ignored);
}
