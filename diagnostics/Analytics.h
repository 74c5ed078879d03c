#pragma once

#include <map>
#include <string>

// The analytics service's ingestion address (its US region).
inline constexpr char kDefaultAnalyticsHost[] = "https://us.i.posthog.com";

struct AnalyticsConfig {
  std::string api_key;  // the project key; analytics stay off without one
  std::string plugin_name;
  std::string plugin_version;
  std::string host = kDefaultAnalyticsHost;
  std::string build_commit;
  std::string qln_commit;
  std::string build_timestamp;
  bool build_dirty = false;
  bool build_is_ci = false;
};

// One analytics client per process behind a lock. Every function is safe
// to call whether or not analytics started; without a client they do
// nothing.

// Starts analytics; false when there is no key or the client fails.
bool analytics_init(const AnalyticsConfig& config);

// Installs the crash handler into folder (the per-machine folder when
// empty), sending the report a crash of an earlier run left there.
void analytics_install_crash_handler(const std::string& folder);

void analytics_track(const std::string& event, const std::map<std::string, std::string>& properties);

// The start event, also kept as the metadata of a later crash report;
// waits up to 2 seconds for it to go out.
void analytics_track_plugin_started(const std::string& host_app, const std::string& host_version);

void analytics_track_exception(const std::string& type, const std::string& message, const std::string& component,
                               const std::map<std::string, std::string>& properties);

// The finish event, then the client stops after sending what is queued.
void analytics_shutdown();
