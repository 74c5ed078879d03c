// The dispatcher's error reports reach the analytics exception event.
#include "ErrorReportEvent.h"
#include "Analytics.h"
#include "DiagnosticsTestSupport.h"

#include <gtest/gtest.h>

using nlohmann::json;

TEST(ErrorReportEvent, ReportsTravelAsExceptionEventsEvenWithBrokenText) {
  test_support::FakeIngestionServer server;
  AnalyticsConfig config;
  config.api_key = test_support::kTestKey;
  config.plugin_name = "Tintora";
  config.plugin_version = "1.4.5";
  config.host = server.host();
  // Console output from the analytics layer is captured between init and shutdown only to keep it
  // out of the test's output, and the captured text is discarded once shutdown has run.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(analytics_init(config));
  SendErrorReportEvent({"std::exception", "cannot open C:\\Users\\Ren\xe9\\clip.mov", "EffectMain",
                        "PF_Cmd_USER_CHANGED_PARAM",
                        // a log tail cut inside a two-byte character
                        "...\xa9t\xc3\xa9\n[2024-05-01 10:20:30.000001] [err] [thread 7] bad"});
  SendErrorReportEvent({"PF_Err", "PF_Err_OUT_OF_MEMORY (4)", "EffectMain", "PF_Cmd_RENDER", "tail"});
  analytics_shutdown();
  testing::internal::GetCapturedStdout();

  auto events = server.Events();
  // Three events are expected: one per report, in the order they were sent, and then the
  // plugin_finished event checked last.
  ASSERT_EQ(events.size(), 3u);
  const json& broken = events[0]["properties"];
  EXPECT_EQ(broken["$exception_list"][0]["type"], "std::exception");
  EXPECT_EQ(broken["$exception_list"][0]["value"], "cannot open C:\\Users\\Ren\xef\xbf\xbd\\clip.mov");
  // Only the first nine bytes are compared: three dots, the three-byte sequence that takes the
  // lone byte's place, the letter t, and the intact two-byte character (3 + 3 + 1 + 2 = 9).
  EXPECT_EQ(broken["recent_logs"].get<std::string>().substr(0, 9), "...\xef\xbf\xbdt\xc3\xa9");
  EXPECT_EQ(broken["command"], "PF_Cmd_USER_CHANGED_PARAM");
  EXPECT_EQ(broken["component"], "EffectMain");
  const json& plain = events[1]["properties"];
  EXPECT_EQ(plain["$exception_list"][0]["value"], "PF_Err_OUT_OF_MEMORY (4)");
  EXPECT_EQ(plain["recent_logs"], "tail");
  EXPECT_EQ(events[2]["event"], "plugin_finished");
}
