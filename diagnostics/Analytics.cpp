/*
 * Keeps one process-wide analytics client behind a mutex and turns the plain analytics_* calls
 * into calls on that client. analytics_init builds and starts the client and keeps the
 * AnalyticsConfig, so later start, finish and exception events carry the plugin's name, versions
 * and build facts. Every other call takes the same lock and does nothing without a client. The
 * expected order is init, then the crash handler, plugin_started, any tracks or exceptions, and
 * shutdown; after shutdown, init may run again.
 */
#include "Analytics.h"

#include "AnalyticsClient.h"
#include "AnalyticsConsole.h"
#include "platform/FatalFaults.h"
#include "qln/Version.h"

#include <filesystem>
#include <memory>
#include <mutex>

namespace {

// Upper bound, in milliseconds, on how long plugin_started waits for the queue to empty.
constexpr int kStartFlushMs = 2000;

// Shared by every analytics_* function, each of which holds lock while it reads or changes the
// other fields.
struct Facade {
  std::mutex lock;
  std::unique_ptr<PostHogClient> client;
  bool initialized = false;
  AnalyticsConfig config;
};

// A function-local static is built on first use, so it exists whatever order static objects are
// initialised in.
Facade& TheFacade() {
  static Facade facade;
  return facade;
}

// The same test the client applies to its own events, so callers can return before merging any
// properties.
bool ClientAccepts(const Facade& facade) {
  return facade.client && facade.client->isRunning() && facade.client->isInitialized();
}

// Name and versions are always present; commits and timestamp only when non-empty; each flag only
// when true, as the text "true", so a false flag is left out.
analytics::Properties CommonProperties(const AnalyticsConfig& config) {
  analytics::Properties properties{{"plugin_name", config.plugin_name},
                                   {"plugin_version", config.plugin_version},
                                   {"qln_client_version", QLN::kClientVersion}};
  auto add_if_set = [&](const char* key, const std::string& value) {
    if (!value.empty()) properties[key] = value;
  };
  add_if_set("build_commit", config.build_commit);
  add_if_set("qln_commit", config.qln_commit);
  add_if_set("build_timestamp", config.build_timestamp);
  if (config.build_dirty) properties["build_dirty"] = "true";
  if (config.build_is_ci) properties["build_is_ci"] = "true";
  return properties;
}

// Caller must hold facade.lock. The properties are taken by value so the configured plugin name
// and version can overwrite same-named keys the caller passed.
void TrackLocked(Facade& facade, const std::string& event, analytics::Properties properties) {
  if (!ClientAccepts(facade)) return;
  properties["plugin_name"] = facade.config.plugin_name;
  properties["plugin_version"] = facade.config.plugin_version;
  facade.client->capture(event, properties);
}

// The sender thread may fail to start (the system is out of threads); the
// effect then goes on without analytics.
bool StartClient(PostHogClient& client) {
  try {
    return client.init();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool analytics_init(const AnalyticsConfig& config) {
  Facade& facade = TheFacade();
  std::lock_guard<std::mutex> lock(facade.lock);
  if (facade.initialized) {
    analytics::FacadeWarns("Analytics already initialized");
    return true;
  }
  if (config.api_key.empty()) {
    analytics::FacadeWarns("API key is empty, analytics disabled");
    return false;
  }
  facade.config = config;
  facade.client.reset();
  PostHogConfig client_config;
  client_config.api_key = config.api_key;
  client_config.library_name = config.plugin_name;
  client_config.library_version = config.plugin_version;
  client_config.host = config.host;
  facade.client = std::make_unique<PostHogClient>(std::move(client_config));
  // On failure the client is destroyed here and initialized stays false, so a later analytics_init
  // may try again.
  if (!StartClient(*facade.client)) {
    analytics::FacadeWarns("Failed to initialize PostHog client");
    facade.client.reset();
    return false;
  }
  facade.initialized = true;
  analytics::FacadeSays("Analytics initialized for " + config.plugin_name + " v" + config.plugin_version +
                        " (QLNClient v" + QLN::kClientVersion + ")");
  return true;
}

void analytics_install_crash_handler(const std::string& folder) {
  Facade& facade = TheFacade();
  std::lock_guard<std::mutex> lock(facade.lock);
  if (!facade.client) return;
  // The client's own per-user fallback applies only if this default is itself empty.
  std::string reports = folder.empty() ? platform::DefaultCrashFolder() : folder;
  std::error_code ignored;
  std::filesystem::create_directories(reports, ignored);
  // When crash reports stay off the client has said why.
  if (facade.client->installCrashHandler(reports)) {
    analytics::FacadeSays("Crash handler installed, reports dir: " + reports);
  }
}

void analytics_track(const std::string& event, const std::map<std::string, std::string>& properties) {
  Facade& facade = TheFacade();
  std::lock_guard<std::mutex> lock(facade.lock);
  TrackLocked(facade, event, properties);
}

void analytics_track_plugin_started(const std::string& host_app, const std::string& host_version) {
  Facade& facade = TheFacade();
  std::lock_guard<std::mutex> lock(facade.lock);
  analytics::Properties properties = CommonProperties(facade.config);
  if (!host_app.empty()) properties["host_app"] = host_app;
  if (!host_version.empty()) properties["host_version"] = host_version;
  // The crash metadata and the flush below run whenever a client exists, even if TrackLocked
  // dropped the event.
  TrackLocked(facade, "plugin_started", properties);
  if (!facade.client) return;
  facade.client->setCrashMetadata(properties);
  // The wait happens while facade.lock is held, so analytics calls on other threads wait with it.
  facade.client->flush(kStartFlushMs);
}

void analytics_track_exception(const std::string& type, const std::string& message, const std::string& component,
                               const std::map<std::string, std::string>& properties) {
  Facade& facade = TheFacade();
  std::lock_guard<std::mutex> lock(facade.lock);
  if (!ClientAccepts(facade)) return;
  analytics::Properties all = properties;
  // Common properties are merged last, so they replace caller keys of the same name.
  for (const auto& [key, value] : CommonProperties(facade.config)) all[key] = value;
  facade.client->captureException(type, message, component, all);
}

void analytics_shutdown() {
  Facade& facade = TheFacade();
  std::lock_guard<std::mutex> lock(facade.lock);
  if (!facade.client) return;
  try {
    facade.client->capture("plugin_finished", CommonProperties(facade.config));
  } catch (const nlohmann::json::exception& error) {
    // The client must still stop; the finish event is lost.
    analytics::FacadeWarns(std::string("Finish event dropped: ") + error.what());
  }
  analytics::FacadeSays("Analytics shutting down...");
  // Returns only after the sender has posted everything queued, including the finish event, which
  // can take up to kSendTimeout per event.
  facade.client->shutdown();
  facade.client.reset();
  // Lets a later analytics_init build a fresh client.
  facade.initialized = false;
}
