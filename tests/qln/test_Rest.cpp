/*
 * Tests the REST client against a fake companion on a loopback port, where the request's "method"
 * picks how the fake answers. It can echo the request, fail once, stall, send an oversized or
 * undecodable body, or sleep. ClientFor builds a client for a port, and send_and_receive adds the
 * envelope fields, sends the request and decodes the answer. The tests read and set the client's
 * launch_attempted flag, time-outs and transfer handle directly; setting the flag beforehand keeps
 * a failure from starting a server, so those tests see only the retry loop. server.requests()
 * records what arrived, showing whether a request was sent, retried or held back.
 */
#include "qln/Rest.h"

#include <gtest/gtest.h>
#include <curl/curl.h>

#include <chrono>
#include <set>
#include <thread>

#include "qln/Error.h"
#include "QlnTestSupport.h"

namespace {

using QLN::ErrorCode;
using QLN::QLNErr;
using QLN::Value;
using qln_test::ClientFor;
using qln_test::FakeCompanion;

// 8-4-4-4-12 lower-case hex digits, version digit 4, variant digit 8/9/a/b.
bool has_id_shape(const std::string& id) {
  // 'x' stands for any lower-case hex digit and 'y' for one of 8, 9, a or b. Every other
  // character, such as the dashes and the version digit 4, must match itself.
  const std::string shape = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
  // Checking the length first keeps the loop's index inside both strings.
  if (id.size() != shape.size()) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool hex_digit = (id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f');
    const bool fits = shape[i] == 'x'   ? hex_digit
                      : shape[i] == 'y' ? std::string("89ab").find(id[i]) != std::string::npos
                                        : id[i] == shape[i];
    if (!fits) return false;
  }
  return true;
}

// The QLNErr that `action` throws; fails the test when it throws none.
template <typename Action>
QLNErr client_error(Action action) {
  try {
    action();
  } catch (const QLNErr& error) {
    // Returning a copy lets the caller compare code, message and details after the lambda has
    // finished.
    return error;
  }
  // The placeholder code and text match no expectation, so the caller's own checks fail as well.
  ADD_FAILURE() << "no client error";
  return QLNErr(ErrorCode::UnknownError, "(none)");
}

Value method(const char* name) {
  Value request;
  request["method"] = name;
  return request;
}

TEST(MakeRequestId, HasTheVersionFourShapeAndNeverRepeats) {
  std::set<std::string> seen;
  // All 200 ids must pass the shape check and all must differ, which the set's size confirms.
  for (int i = 0; i < 200; ++i) {
    const std::string id = QLN::make_request_id();
    ASSERT_TRUE(has_id_shape(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(RestEnvelope, IsAddedToEveryRequest) {
  FakeCompanion server;
  auto client = ClientFor(server.port());

  Value fresh = method("echo");
  const Value answer = client->send_and_receive(fresh);
  const Value& echoed = answer.get("echo");
  EXPECT_TRUE(has_id_shape(echoed.get_string("request_id", "")));
  // The generated id is written into the caller's request, not only into what was sent.
  EXPECT_EQ(echoed.get_string("request_id", ""), fresh.get_string("request_id", "?"));  // written in place
  EXPECT_EQ(echoed.get_string("plugin_id", ""), "com.tintora.test");
  EXPECT_EQ(echoed.get_string("plugin_version", ""), "1.2.3");
  EXPECT_EQ(echoed.get_string("qln_lib_version", ""), "4.6");

  // A request_id given by the caller is kept, while plugin_id is replaced by the client's own.
  Value named = method("echo");
  named["request_id"] = "kept-id";
  named["plugin_id"] = "overwritten";
  const Value kept = client->send_and_receive(named).get("echo");
  EXPECT_EQ(kept.get_string("request_id", ""), "kept-id");
  EXPECT_EQ(kept.get_string("plugin_id", ""), "com.tintora.test");

  // Not a dictionary: sent as the envelope alone.
  Value number = 5;
  client->send_and_receive(number);
  // The last recorded request holds the four envelope fields only; the number 5 itself is not
  // sent.
  const Value sent = server.requests().back();
  EXPECT_EQ(sent.size(), 4u);
  EXPECT_TRUE(has_id_shape(sent.get_string("request_id", "")));
}

TEST(RestEnvelope, NothingIsSentWithoutAPluginId) {
  FakeCompanion server;
  auto client = ClientFor(server.port());
  // An empty plugin id must stop the exchange before anything reaches the server, which the empty
  // request log shows.
  client->plugin_id.clear();
  Value request = method("echo");
  const QLNErr error = client_error([&] { client->send_and_receive(request); });
  EXPECT_EQ(error.code, ErrorCode::ParameterNotFound);
  EXPECT_EQ(error.message, "No Plugin ID");
  EXPECT_TRUE(server.requests().empty());
}

TEST(RestTransport, RetriesAfterAServerError) {
  FakeCompanion server;
  auto client = ClientFor(server.port());
  client->launch_attempted = true;  // a failure must not start anything here
  testing::internal::CaptureStdout();
  // The fake answers the first try with HTTP 500 and the second with 200, reporting the attempt
  // number.
  Value request = method("status_500_then_200");
  const Value answer = client->send_and_receive(request);
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(answer, Value(Value::Dict{{"attempt", 2}}));
  // The 500 is reported once, and the retry that succeeds prints nothing.
  EXPECT_EQ(console, "[QLN] Cannot connect to QLN... (CURL HTTP Code Error: 500)\n");
  EXPECT_FALSE(client->launch_attempted) << "an HTTP 200 clears the launch flag";
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(RestTransport, UndecodableAnswersAreDecodeErrors) {
  FakeCompanion server;
  auto client = ClientFor(server.port());
  const struct {
    const char* method;
    const char* message;
  } cases[] = {{"empty_body", "insufficient bytes"}, {"malformed_body", "parse error"}};
  for (const auto& c : cases) {
    Value request = method(c.method);
    const QLNErr error = client_error([&] { client->send_and_receive(request); });
    EXPECT_EQ(error.code, ErrorCode::MessageDecodeError) << c.method;
    EXPECT_EQ(error.message, c.message) << c.method;
  }
}

TEST(RestTransport, GivesUpAfter25TriesWhenTheServerStaysAway) {
  auto client = ClientFor(qln_test::UnusedLoopbackPort());
  client->launch_attempted = true;  // already launched: only retries
  testing::internal::CaptureStdout();
  const auto start = std::chrono::steady_clock::now();
  Value request = method("echo");
  const QLNErr error = client_error([&] { client->send_and_receive(request); });
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const std::string console = testing::internal::GetCapturedStdout();

  EXPECT_EQ(error.code, ErrorCode::ConnectionFailed);
  EXPECT_EQ(error.message, "Could not reach server.");
  EXPECT_NE(error.details.find("Tried 25 times."), std::string::npos) << error.details;
  // 25 tries leave 24 pauses between them, so at least 24 × 150 ms = 3.6 s must pass. The upper
  // bound catches a loop that waits far longer.
  EXPECT_GE(elapsed, std::chrono::milliseconds(24 * 150));
  EXPECT_LT(elapsed, std::chrono::seconds(12));
  std::size_t retries = 0;
  // Advancing by one past each match is enough, because this prefix cannot overlap itself.
  for (std::size_t at = 0; (at = console.find("[QLN] Cannot connect to QLN... (CURL Error: ", at)) != std::string::npos;
       ++at) {
    ++retries;
  }
  EXPECT_EQ(retries, 25u);
}

// A server that takes the request and then sends nothing must not hold the
// caller: the try ends once nothing has moved for the stall time-out, as a
// failed try, and the next try is made as after any other failure.
TEST(RestTransport, ATryThatStallsFailsAndIsRetried) {
  FakeCompanion server;
  auto client = ClientFor(server.port());
  client->launch_attempted = true;  // only retries
  // A short stall time-out keeps the test fast: the first try sleeps 20 s on the server, and the
  // second answers at once.
  client->stall_timeout = std::chrono::milliseconds(300);
  testing::internal::CaptureStdout();
  const auto start = std::chrono::steady_clock::now();
  Value request = method("stall_once");
  request["sleep_ms"] = 20000;
  const Value answer = client->send_and_receive(request);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(answer, Value(Value::Dict{{"attempt", 2}}));
  EXPECT_NE(console.find("[QLN] Cannot connect to QLN... (CURL Error: Timeout was reached)"), std::string::npos)
      << console;
  // The stall time-out plus the library's pace of progress calls (about a
  // second), far below the server's 20 s.
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

// The product's bounds of a try, which the effect's time limits build on.
TEST(RestTransport, TriesAreBoundedByDefault) {
  // A default-built client, so the values checked are those its own construction sets.
  QLN::Rest client;
  EXPECT_EQ(client.connect_timeout, std::chrono::milliseconds(3000));
  EXPECT_EQ(client.stall_timeout, std::chrono::milliseconds(4000));
  // 64 << 20 is 67,108,864 bytes, the number that appears in the refusal message below.
  EXPECT_EQ(QLN::max_answer_bytes, std::size_t{64} << 20);
}

// An answer above the size limit ends the exchange before anything of it
// is decoded, whether its length is declared or not, and is not asked for
// again.
TEST(RestTransport, AnAnswerAboveTheSizeLimitIsRefused) {
  FakeCompanion server;
  auto client = ClientFor(server.port());
  client->launch_attempted = true;
  // The fake sends one byte over the limit, either with a declared length or without one, and the
  // refusal must come in both cases.
  for (const bool declared : {true, false}) {
    SCOPED_TRACE(declared ? "declared length" : "no length");
    const std::size_t sent_before = server.requests().size();
    Value request = method("oversized");
    request["size"] = static_cast<std::int64_t>(QLN::max_answer_bytes + 1);
    request["declared"] = declared;
    const QLNErr error = client_error([&] { client->send_and_receive(request); });
    EXPECT_EQ(error.code, ErrorCode::MessageDecodeError);
    EXPECT_EQ(error.message, "Answer too large: more than 67108864 bytes");
    // Exactly one request per case: a refused answer ends the exchange and is not retried.
    EXPECT_EQ(server.requests().size(), sent_before + 1);
  }
  // Exactly at the limit it is read, and decoding bounds what it may cost.
  Value request = method("oversized");
  // A body exactly at the limit passes the transport check and is refused only by unpack's bound
  // on decoding cost.
  request["size"] = static_cast<std::int64_t>(QLN::max_answer_bytes);
  const QLNErr error = client_error([&] { client->send_and_receive(request); });
  EXPECT_EQ(error.code, ErrorCode::MessageDecodeError);
  EXPECT_EQ(error.message, "answer too large to decode");
}

TEST(RestTransport, NoTransferHandleFailsAtOnce) {
  FakeCompanion server;
  auto client = ClientFor(server.port());
  // The transfer handle is freed and cleared, leaving the client with no handle at all.
  curl_easy_cleanup(static_cast<CURL*>(client->handle));
  client->handle = nullptr;
  Value request = method("echo");
  const QLNErr error = client_error([&] { client->send_and_receive(request); });
  EXPECT_EQ(error.code, ErrorCode::ConnectionFailed);
  EXPECT_EQ(error.message, "Could not reach server.");
  // The failure comes before any request is sent.
  EXPECT_TRUE(server.requests().empty());
}

TEST(RestConcurrency, ExchangesOfTwoThreadsRunOneAfterTheOther) {
  FakeCompanion server;  // serves requests in parallel threads
  auto client = ClientFor(server.port());
  Value answers[2];
  // Each thread sends a request for which the fake sleeps 150 ms and reports its start and finish
  // times.
  auto send = [&](int i) {
    Value request = method("slow");
    request["sleep_ms"] = 150;
    answers[i] = client->send_and_receive(request);
  };
  std::thread first(send, 0);
  std::thread second(send, 1);
  first.join();
  second.join();
  const double first_start = answers[0].get("started").float_value();
  const double second_start = answers[1].get("started").float_value();
  // Whichever exchange started first must have finished before the other started. Because the fake
  // serves in parallel, any overlap would have come from the client.
  const Value& earlier = first_start < second_start ? answers[0] : answers[1];
  const Value& later = first_start < second_start ? answers[1] : answers[0];
  EXPECT_LE(earlier.get("finished").float_value(), later.get("started").float_value());
}

TEST(RestLifetime, ClientsComeAndGoIndependently) {
  FakeCompanion server;
  auto first = ClientFor(server.port());
  {
    // The second client is made, used and destroyed while the first still exists.
    auto second = ClientFor(server.port());
    Value request = method("echo");
    second->send_and_receive(request);
  }
  // The global set-up outlives the second client while the first one lives.
  Value request = method("echo");
  EXPECT_TRUE(first->send_and_receive(request).contains("echo"));
}

}  // namespace
