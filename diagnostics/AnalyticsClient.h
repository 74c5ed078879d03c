#pragma once

#include "AnalyticsEvent.h"
#include "AnalyticsTransport.h"
#include "CrashReport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct PostHogConfig {
  std::string api_key;
  std::string library_name;
  std::string library_version;
  std::string host;                        // scheme and host name, no trailing "/"
  std::optional<std::string> distinct_id;  // derived from the machine when not given
  std::chrono::milliseconds sender_wait{30000};
};

// Sends analytics events to the service, one per request, from a sender
// thread of its own, so that the callers never wait for the network. Also
// carries the crash reports of an earlier run to the service.
class PostHogClient {
 public:
  explicit PostHogClient(PostHogConfig config);
  ~PostHogClient();  // shuts down: what is still queued is sent first
  PostHogClient(const PostHogClient&) = delete;
  PostHogClient& operator=(const PostHogClient&) = delete;

  // Works out the identity and starts the sender; true. Once per client.
  bool init();

  // Queue an event. Ignored unless running and initialised. Text that is
  // not valid UTF-8 raises the JSON library's error and queues nothing.
  void capture(const std::string& event, const analytics::Properties& properties);
  void captureException(const std::string& type, const std::string& message, const std::string& component,
                        const analytics::Properties& properties);

  // Waits, at most timeout_ms, until the queue is empty.
  void flush(int timeout_ms);

  // Stops the sender after it has sent everything still queued.
  void shutdown();

  // Crash reports: the handlers write a report when the process dies; the
  // next installation sends it. An empty folder means the per-user one.
  // False, with a console line saying why, when crash reports stay off.
  bool installCrashHandler(const std::string& folder);
  void setCrashMetadata(const analytics::Properties& properties);
  void captureCrashReport(const CrashReport& report);

  bool isRunning() const { return running_.load(); }
  bool isInitialized() const { return initialized_.load(); }
  const std::string& distinctId() const { return source_.distinct_id; }

 private:
  bool accepting() const { return running_.load() && initialized_.load(); }
  void enqueue(std::string event_json);
  std::optional<std::string> takeOldest();
  void sendQueue();
  void pickUpPendingReport();

  PostHogConfig config_;
  analytics::EventSource source_;
  analytics::HttpLibraryUse http_;
  bool init_done_ = false;
  bool crash_reports_off_ = false;  // the crash folder could not be used
  std::atomic<bool> running_{true};
  std::atomic<bool> initialized_{false};
  std::atomic<bool> stop_{false};
  std::mutex queue_lock_;
  std::condition_variable queue_changed_;
  std::deque<std::string> queue_;
  std::thread sender_;
};
