/*
 * Unit tests of the analytics client and of the facade over it. Each test runs against its own
 * FakeIngestionServer on loopback and then checks the requests and decoded events that server
 * recorded. The identity tests pin how a hardware address becomes the distinct id, and what takes
 * its place when the machine has no address. The client tests cover the form of each post, queue
 * order, exception events, the rejection of invalid UTF-8, and how long a caller waits when the
 * service is absent or slow. The facade tests drive analytics_init through analytics_shutdown and
 * check the common properties, the crash metadata file, and that an empty key starts no thread and
 * sends nothing.
 */
#include "Analytics.h"
#include "AnalyticsClient.h"
#include "AnalyticsEvent.h"
#include "AnalyticsIdentity.h"
#include "DiagnosticsTestSupport.h"

#include <gtest/gtest.h>
#include <sched.h>

namespace {

using nlohmann::json;
using test_support::FakeIngestionServer;
using test_support::TempFolder;
using Clock = std::chrono::steady_clock;

using test_support::kTestKey;

// Builds the client config through the shared test helper, aimed at the given fake's host, so each
// client test posts only to its own loopback server.
PostHogConfig ClientConfig(const FakeIngestionServer& server) { return test_support::TestClientConfig(server.host()); }

// Every field gets a fixed value, and the session test expects each one back unchanged among the
// common properties. build_dirty and build_is_ci keep their defaults, and the tests expect those
// flags to be absent from events in that case.
AnalyticsConfig FacadeConfig(const std::string& host) {
  AnalyticsConfig config;
  config.api_key = kTestKey;
  config.plugin_name = "Tintora";
  config.plugin_version = "1.4.5";
  config.host = host;
  config.build_commit = "abc1234";
  config.qln_commit = "def5678";
  config.build_timestamp = "2024-05-01T10:20:30.123456+00:00";
  return config;
}

// Counts the entries of /proc/self/task, which on Linux hold one entry per thread of this process.
// A count taken before and after a call shows whether that call started a sender thread.
std::size_t ThreadCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// The 8-4-4-4-12 grouping of 36 characters, with hyphens at fixed places, that HasShape checks the
// distinct id against.
const char kDistinctIdShape[] = "hhhhhhhh-hhhh-hhhh-hhhh-hhhhhhhhhhhh";

}  // namespace

// ---- identity ----

TEST(DistinctId, HashesTheAddressTextAsTheFieldIdsWereMade) {
  struct Case {
    platform::HardwareAddress address;
    const char* source_text;
    const char* id;
  };
  // Each case pins two steps: the text built from an address, and the id hashed from that text. A
  // change to either step that would alter ids already in use makes one of these checks fail.
  const Case cases[] = {
      {{0x02, 0xfc, 0x00, 0x00, 0x00, 0x01}, "00:00:00:00:00:01", "7504b437-8b5d-0f8f-445e-efd8b518ff52"},
      {{0x06, 0x6b, 0xd2, 0xd1, 0xaf, 0xdc}, "6b:af:bf:fd:f7:dc", "1b552196-e820-4019-e6c3-2901be844f6a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(analytics::IdentitySourceText(c.address), c.source_text);
    EXPECT_EQ(analytics::HashedIdentity(c.source_text), c.id);
  }
}

// Two clients initialised one after the other on the same machine must yield the same id.
TEST(DistinctId, IsStableAcrossInitsOnThisMachine) {
  FakeIngestionServer server;
  std::string first, second;
  {
    PostHogClient client(ClientConfig(server));
    ASSERT_TRUE(client.init());
    first = client.distinctId();
  }
  {
    PostHogClient client(ClientConfig(server));
    ASSERT_TRUE(client.init());
    second = client.distinctId();
  }
  EXPECT_EQ(first, second);
  auto address = platform::FirstHardwareAddress();
  // Without an address only stability is checked here; the namespace test below covers the id form
  // used when there is no address.
  if (address) {
    EXPECT_TRUE(test_support::HasShape(first, kDistinctIdShape)) << first;
    EXPECT_EQ(first, analytics::HashedIdentity(analytics::IdentitySourceText(*address)));
  }
}

TEST(DistinctId, IsUnknownPlusTimeWithoutAHardwareAddress) {
  // A network namespace of its own holds only the all-zero loopback adapter.
  int pipe_ends[2];
  // The pipe carries the child's id back to the parent, because all of the child's state is gone
  // once it calls _exit.
  ASSERT_EQ(pipe(pipe_ends), 0);
  // Seconds since the epoch are taken before the fork, so the child's time-based id can be
  // compared within a margin.
  auto before = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_ends[0]);
    // A new user namespace lets an unprivileged process create its own network namespace. Exit
    // code 77 marks that this is unavailable, and the parent turns that code into a skip.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) _exit(77);
    PostHogClient client(test_support::TestClientConfig("http://127.0.0.1:9"));
    client.init();
    std::string id = client.distinctId();
    // Exit code 2 on a short write makes the parent fail on the status rather than parse a partial
    // id.
    if (write(pipe_ends[1], id.data(), id.size()) != static_cast<ssize_t>(id.size())) _exit(2);
    // _exit ends the child without running the atexit handlers and static destructors it inherited
    // from the test process.
    _exit(0);
  }
  // The parent's own write end must be closed so that read returns end-of-file once the child
  // exits; otherwise the loop below would block forever.
  close(pipe_ends[1]);
  std::string id;
  char buffer[128];
  // Appends chunks until end-of-file, because the id may arrive in more than one read.
  for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof(buffer))) > 0;) id.append(buffer, n);
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "network namespaces are not available here";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The id must be "unknown-" followed by decimal digits.
  ASSERT_TRUE(test_support::IsPrefixedNumber(id, "unknown-", 'd')) << id;
  // substr(8) skips the eight characters of "unknown-". The number left must lie within 5 s of the
  // time taken before the fork: before=1714558830 accepts 1714558825 through 1714558835.
  EXPECT_NEAR(std::stod(id.substr(8)), static_cast<double>(before), 5.0);
}

// ---- event form and delivery ----

TEST(PostHogClient, PostsEachEventAloneWithSortedKeysAndFixedProperties) {
  // Each accepted capture must become a request of its own.
  FakeIngestionServer server;
  {
    PostHogClient client(ClientConfig(server));
    client.capture("before_init", {});  // ignored: not initialised
    ASSERT_TRUE(client.init());
    // The caller's $lib replaces the fixed one in this event only; the next event shows the fixed
    // value again. The keys are given out of order to show that the body is written with its keys
    // sorted.
    client.capture("first", {{"zeta", "1"}, {"alpha", "2"}, {"$lib", "replaced"}});
    // UTF-8 text (é and €) must reach the service byte for byte.
    client.capture("second", {{"text", "caf\xc3\xa9 \xe2\x82\xac"}});
    client.shutdown();
    client.capture("after_shutdown", {});  // ignored: stopped
  }
  auto requests = server.Requests();
  // Only two requests: the captures made before init and after shutdown are dropped.
  ASSERT_EQ(requests.size(), 2u);
  for (const json& request : requests) {
    EXPECT_EQ(request["path"], "/i/v0/e/");
    EXPECT_EQ(request["content_type"], "application/json");
    EXPECT_TRUE(request["keys_sorted"].get<bool>()) << request["body"];
    EXPECT_TRUE(request["compact"].get<bool>()) << request["body"];
    const json& event = request["event"];
    EXPECT_EQ(event["api_key"], kTestKey);
    // Only these four top-level fields; everything else sits under properties.
    EXPECT_EQ(event.size(), 4u) << "api_key, event, distinct_id, properties";
    EXPECT_EQ(event["properties"]["$lib_version"], "1.4.5");
    EXPECT_EQ(event["properties"]["posthog_cpp_version"], "1.3.0");
    // rfind at position 0 tests for a prefix.
    EXPECT_EQ(event["properties"]["$os"].get<std::string>().rfind("Linux x86_64 ", 0), 0u);
  }
  EXPECT_EQ(requests[0]["event"]["event"], "first");
  EXPECT_EQ(requests[0]["event"]["properties"]["$lib"], "replaced");
  EXPECT_EQ(requests[0]["event"]["properties"]["alpha"], "2");
  EXPECT_EQ(requests[1]["event"]["event"], "second");
  EXPECT_EQ(requests[1]["event"]["properties"]["$lib"], "Tintora");
  EXPECT_EQ(requests[1]["event"]["properties"]["text"], "caf\xc3\xa9 \xe2\x82\xac");
  // Both events come from one client, so they carry one distinct id.
  EXPECT_EQ(requests[0]["event"]["distinct_id"], requests[1]["event"]["distinct_id"]);
}

TEST(PostHogClient, ShutdownSendsEverythingStillQueuedInOrder) {
  // A delay of 0.2 s per request keeps events queued at the moment shutdown is called. Shutdown
  // must therefore drain the queue in capture order rather than drop what is left.
  FakeIngestionServer server({"--delay", "0.2"});
  PostHogClient client(ClientConfig(server));
  ASSERT_TRUE(client.init());
  for (const char* name : {"one", "two", "three"}) client.capture(name, {});
  client.shutdown();
  auto events = server.Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["event"], "one");
  EXPECT_EQ(events[1]["event"], "two");
  EXPECT_EQ(events[2]["event"], "three");
}

TEST(PostHogClient, ExceptionEventCarriesTypeCutValueAndFrames) {
  FakeIngestionServer server;
  // An 800-byte message with a known start; the sent value must be exactly its first 500 bytes.
  std::string message(800, 'm');
  message.replace(0, 5, "start");
  // A two-byte character across the 500-byte mark is left out whole.
  std::string accented(499, 'a');
  // With 499 'a' in front, é occupies bytes 499 and 500, so a plain 500-byte cut would split it.
  // The expected value is the 499 'a' alone.
  accented += "\xc3\xa9tail";
  {
    PostHogClient client(ClientConfig(server));
    ASSERT_TRUE(client.init());
    client.captureException("std::exception", message, "EffectMain", {{"command", "PF_Cmd_RENDER"}});
    // An empty component must leave the component property out of the event.
    client.captureException("PF_Err", accented, "", {});
    client.shutdown();
  }
  auto events = server.Events();
  ASSERT_EQ(events.size(), 2u);
  const json& first = events[0];
  EXPECT_EQ(first["event"], "$exception");
  EXPECT_EQ(first["properties"]["component"], "EffectMain");
  EXPECT_EQ(first["properties"]["command"], "PF_Cmd_RENDER");
  const json& entry = first["properties"]["$exception_list"].at(0);
  EXPECT_EQ(entry["type"], "std::exception");
  EXPECT_EQ(entry["value"], message.substr(0, 500));
  EXPECT_EQ(entry["mechanism"], json({{"handled", true}, {"synthetic", false}}));
  EXPECT_EQ(entry["stacktrace"]["type"], "raw");
  const json& frames = entry["stacktrace"]["frames"];
  ASSERT_FALSE(frames.empty());
  // A stack is attached, with at least one frame and at most 15.
  EXPECT_LE(frames.size(), 15u);
  for (const json& frame : frames) {
    EXPECT_EQ(frame["platform"], "custom");
    EXPECT_EQ(frame["lang"], "cpp");
    EXPECT_EQ(frame["resolved"], true);
    EXPECT_TRUE(frame["in_app"].is_boolean());
    EXPECT_FALSE(frame["function"].get<std::string>().empty());
    // lineno is optional in a frame, but must be positive when present.
    if (frame.contains("lineno")) {
      EXPECT_GT(frame["lineno"].get<int>(), 0);
    }
  }
  EXPECT_FALSE(events[1]["properties"].contains("component"));
  EXPECT_EQ(events[1]["properties"]["$exception_list"][0]["value"], std::string(499, 'a'));
}

// A bad string in a value, a key, an event name or an exception message must throw nlohmann's
// type_error from the capture call itself. The later valid capture must be the only event
// delivered, so a failed capture leaves nothing in the queue.
TEST(PostHogClient, InvalidUtf8RaisesAndQueuesNothing) {
  FakeIngestionServer server;
  {
    PostHogClient client(ClientConfig(server));
    ASSERT_TRUE(client.init());
    const std::string broken = "bad \xff byte";
    EXPECT_THROW(client.capture("in_value", {{"key", broken}}), nlohmann::json::type_error);
    EXPECT_THROW(client.capture("in_key", {{broken, "value"}}), nlohmann::json::type_error);
    EXPECT_THROW(client.capture(broken, {}), nlohmann::json::type_error);
    EXPECT_THROW(client.captureException("std::exception", broken, "EffectMain", {}), nlohmann::json::type_error);
    client.capture("valid", {});
    client.shutdown();
  }
  auto events = server.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "valid");
}

// The whole sequence of init, capture, flush and destruction must take under 3 s and print one
// send-failure line carrying the transport's error text.
TEST(PostHogClient, AnAbsentServiceCostsOneLineAndNoWaiting) {
  // Nothing listens on the discard port of loopback: the post is refused.
  PostHogConfig config = test_support::TestClientConfig("http://127.0.0.1:9");
  testing::internal::CaptureStderr();
  auto start = Clock::now();
  {
    PostHogClient client(config);
    client.init();
    client.capture("lost", {});
    // The flush is allowed 2000 ms, but a refused connection fails at once. The elapsed check
    // therefore also covers the destructor.
    client.flush(2000);
  }
  auto elapsed = Clock::now() - start;
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_LT(elapsed, std::chrono::seconds(3));
  EXPECT_NE(err.find("[PostHog] Send failed: Couldn't connect to server"), std::string::npos) << err;
}

TEST(PostHogClient, CaptureNeverWaitsForASlowService) {
  // At 0.5 s per request, three sends take about 1.5 s in all.
  FakeIngestionServer server({"--delay", "0.5"});
  PostHogClient client(ClientConfig(server));
  ASSERT_TRUE(client.init());
  auto start = Clock::now();
  for (int i = 0; i < 3; ++i) client.capture("slow", {});
  // Capture only queues, so three calls return well within 200 ms.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(200));
  testing::internal::CaptureStderr();
  start = Clock::now();
  // flush(300) must use its whole time-out and then give up: between 300 and 700 ms, with a "Flush
  // timeout" line on stderr.
  client.flush(300);
  auto flush_time = Clock::now() - start;
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[PostHog] Flush timeout"), std::string::npos);
  EXPECT_GE(flush_time, std::chrono::milliseconds(300));
  EXPECT_LT(flush_time, std::chrono::milliseconds(700));
  client.shutdown();
  // Unlike the flush, shutdown waits until all three requests have reached the server.
  EXPECT_EQ(server.Requests().size(), 3u);
}

// ---- the facade ----

TEST(AnalyticsFacade, WithoutAKeyNothingStartsAndNothingIsSent) {
  FakeIngestionServer server;
  TempFolder crash_folder("no_key_crash");
  std::filesystem::path reports = crash_folder.path() / "reports";
  AnalyticsConfig config = FacadeConfig(server.host());
  // An empty key must make init fail and print one stderr line.
  config.api_key.clear();
  // The baseline is taken before init, so any thread init started would show up in the count.
  std::size_t threads_before = ThreadCount();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(analytics_init(config));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[QLN] API key is empty, analytics disabled\n");
  // Each call after the failed init must do nothing: no reports folder is created and no request
  // is sent.
  analytics_install_crash_handler(reports.string());
  analytics_track_plugin_started("After Effects", "13.28");
  analytics_track("anything", {});
  analytics_track_exception("PF_Err", "x", "EffectMain", {});
  analytics_shutdown();
  EXPECT_EQ(ThreadCount(), threads_before);
  EXPECT_FALSE(std::filesystem::exists(reports));
  EXPECT_TRUE(server.Requests().empty());
}

TEST(AnalyticsFacade, SessionSendsStartExceptionAndFinishWithCommonProperties) {
  FakeIngestionServer server;
  TempFolder crash_folder("facade_crash");
  // A nested path whose folders do not exist yet; the metadata file is expected there afterwards,
  // so the install has to create those folders.
  std::filesystem::path reports = crash_folder.path() / "nested" / "reports";
  testing::internal::CaptureStdout();
  ASSERT_TRUE(analytics_init(FacadeConfig(server.host())));
  analytics_install_crash_handler(reports.string());
  analytics_track_plugin_started("After Effects", "13.28");
  analytics_track_exception("PF_Err", "PF_Err_OUT_OF_MEMORY (4)", "EffectMain",
                            {{"command", "PF_Cmd_RENDER"}, {"recent_logs", "line one\nline two"}});
  analytics_shutdown();
  std::string out = testing::internal::GetCapturedStdout();

  EXPECT_NE(out.find("[QLN] Analytics initialized for Tintora v1.4.5 (QLNClient v4.6)"), std::string::npos);
  EXPECT_NE(out.find("[QLN] Crash handler installed, reports dir: " + reports.string()), std::string::npos);
  // The plugin_started call stores its properties as crash metadata and prints this line.
  EXPECT_NE(out.find("[PostHog] Crash metadata saved ("), std::string::npos);
  EXPECT_NE(out.find("[QLN] Analytics shutting down..."), std::string::npos);
  EXPECT_NE(out.find("[PostHog] Shutdown complete"), std::string::npos);
  // The key must never appear on stdout.
  EXPECT_EQ(out.find(kTestKey), std::string::npos) << "the key must never be printed";

  auto events = server.Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["event"], "plugin_started");
  EXPECT_EQ(events[1]["event"], "$exception");
  EXPECT_EQ(events[2]["event"], "plugin_finished");
  // qln_client_version is not in the config, yet it is expected on every event, like the
  // configured values.
  const json common = {
      {"plugin_name", "Tintora"},
      {"plugin_version", "1.4.5"},
      {"build_commit", "abc1234"},
      {"qln_commit", "def5678"},
      {"qln_client_version", "4.6"},
      {"build_timestamp", "2024-05-01T10:20:30.123456+00:00"},
  };
  for (const json& event : events) {
    for (const auto& [key, value] : common.items()) EXPECT_EQ(event["properties"][key], value) << key;
    // Flags that are false must be absent, not sent as "false".
    EXPECT_FALSE(event["properties"].contains("build_dirty"));
    EXPECT_FALSE(event["properties"].contains("build_is_ci"));
  }
  EXPECT_EQ(events[0]["properties"]["host_app"], "After Effects");
  EXPECT_EQ(events[0]["properties"]["host_version"], "13.28");
  EXPECT_EQ(events[1]["properties"]["component"], "EffectMain");
  // A multi-line property value must arrive intact.
  EXPECT_EQ(events[1]["properties"]["recent_logs"], "line one\nline two");
  EXPECT_EQ(events[1]["properties"]["$exception_list"][0]["value"], "PF_Err_OUT_OF_MEMORY (4)");

  // The start event's properties are kept for a crash report.
  std::string metadata = test_support::ReadAll(reports / "crash_metadata.txt");
  // Metadata is stored as key=value lines. qln_client_version being present shows the common
  // properties are stored along with the start event's own.
  EXPECT_NE(metadata.find("host_app=After Effects\n"), std::string::npos) << metadata;
  EXPECT_NE(metadata.find("qln_client_version=4.6\n"), std::string::npos) << metadata;
}

TEST(AnalyticsFacade, FlagsAppearOnlyWhenSetAndEmptyHostFieldsAreLeftOut) {
  FakeIngestionServer server;
  AnalyticsConfig config = FacadeConfig(server.host());
  config.build_dirty = true;
  config.build_is_ci = true;
  config.build_commit.clear();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(analytics_init(config));
  testing::internal::CaptureStderr();
  // A second init returns true and only warns; it sets nothing up again, as the event count of
  // three below confirms.
  EXPECT_TRUE(analytics_init(config));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[QLN] Analytics already initialized\n");
  // An empty host version must be left out rather than sent empty.
  analytics_track_plugin_started("Premiere Pro", "");
  // Here the common plugin_name wins over the caller's value, unlike $lib in the client test,
  // where the caller's value is kept.
  analytics_track("custom", {{"plugin_name", "overridden"}, {"extra", "1"}});
  analytics_shutdown();
  // Ends the stdout capture; its text is not needed.
  testing::internal::GetCapturedStdout();
  auto events = server.Events();
  // Three events: plugin_started, custom, and plugin_finished sent by the shutdown.
  ASSERT_EQ(events.size(), 3u);
  const json& started = events[0]["properties"];
  // A set flag is sent as the string "true", not as a JSON boolean.
  EXPECT_EQ(started["build_dirty"], "true");
  EXPECT_EQ(started["build_is_ci"], "true");
  EXPECT_FALSE(started.contains("build_commit"));
  EXPECT_FALSE(started.contains("host_version"));
  EXPECT_EQ(started["host_app"], "Premiere Pro");
  EXPECT_EQ(events[1]["event"], "custom");
  EXPECT_EQ(events[1]["properties"]["plugin_name"], "Tintora");
  EXPECT_EQ(events[1]["properties"]["extra"], "1");
}
