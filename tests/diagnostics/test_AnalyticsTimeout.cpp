// The send time-out measured for real against a service that never answers
// (about 10 seconds; labelled slow).
#include "AnalyticsClient.h"
#include "DiagnosticsTestSupport.h"

#include <gtest/gtest.h>

using Clock = std::chrono::steady_clock;

// "--hang-first" makes the fake hold the first request without answering. Captures must still
// return within 2 s, and flush(2000) must give up after 2000 to 2500 ms. Shutdown waits for the
// stalled send's own time-out of about ten seconds, so the whole run lands between 9.5 and 13 s,
// and "next" is still delivered afterwards.
TEST(PostHogClientTimeout, AStalledServiceCostsTheSenderTenSecondsAndTheCallerOnlyTheFlush) {
  test_support::FakeIngestionServer server({"--hang-first"});
  PostHogClient client(test_support::TestClientConfig(server.host()));
  ASSERT_TRUE(client.init());

  auto start = Clock::now();
  client.capture("stalled", {});
  // Waiting here makes sure the second capture is queued behind a send that is already stalled.
  server.WaitForRequests(1);  // the sender is now waiting for an answer
  client.capture("next", {});
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));

  testing::internal::CaptureStderr();
  auto flush_start = Clock::now();
  client.flush(2000);
  auto flushed = Clock::now() - flush_start;
  EXPECT_GE(flushed, std::chrono::milliseconds(2000));
  EXPECT_LT(flushed, std::chrono::milliseconds(2500));

  client.shutdown();
  auto total = Clock::now() - start;
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[PostHog] Flush timeout"), std::string::npos) << err;
  EXPECT_NE(err.find("[PostHog] Send failed: Timeout was reached"), std::string::npos) << err;
  EXPECT_GE(total, std::chrono::milliseconds(9500));
  EXPECT_LT(total, std::chrono::seconds(13));

  auto events = server.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["event"], "next");
}
