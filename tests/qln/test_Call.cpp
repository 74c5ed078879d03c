/*
 * Tests call_plugin and call_and_wait against the fake companion, whose function names choose how
 * it answers: at once, after a number of polls, with failures at a given stage, or never. Each
 * CallPlugin test gets a fresh server and a client pointed at its port, makes calls, then checks
 * both the results and the requests the server journaled, in arrival order. wait_while is tested
 * on its own for the spacing of its evaluations and for timing out after whole seconds.
 */
#include "qln/Call.h"

#include <gtest/gtest.h>

#include <chrono>

#include "qln/Error.h"
#include "QlnTestSupport.h"

namespace {

using QLN::ErrorCode;
using QLN::QLNErr;
using QLN::Value;
using qln_test::ClientFor;
using qln_test::FakeCompanion;
using Clock = std::chrono::steady_clock;

Value sample_args() {
  Value args;
  args["instance_id"] = "instance";
  args["params"]["strength"] = 0.5;
  return args;
}

std::vector<std::string> methods_of(const std::vector<Value>& requests) {
  std::vector<std::string> methods;
  for (const Value& r : requests) methods.push_back(r.get_string("method", "?"));
  return methods;
}

class CallPlugin : public testing::Test {
 protected:
  FakeCompanion server;
  // The server is declared first, so it is built first and its port is known when the client is
  // created.
  std::unique_ptr<QLN::Rest> client = ClientFor(server.port());
};

TEST_F(CallPlugin, FinishedAtOnceNeedsNoPolling) {
  for (const char* function : {"immediate", "immediate_and_status"}) {
    const Value result = QLN::call_plugin(*client, function, sample_args());
    // The fake echoes the arguments back under "args"; both immediate forms must give that same
    // dictionary.
    EXPECT_EQ(result, Value(Value::Dict{{"args", sample_args()}})) << function;
  }
  const std::vector<Value> sent = server.requests();
  ASSERT_EQ(methods_of(sent), (std::vector<std::string>{"call_plugin", "call_plugin"}));
  // Version and function name are checked on the first journaled request only.
  EXPECT_EQ(sent[0].get_int("method_version", 0), 1);
  EXPECT_EQ(sent[0].get_string("function_name", ""), "immediate");
}

TEST_F(CallPlugin, QueuedCallsArePolledWithOneRequestUntilTheyFinish) {
  const auto start = Clock::now();
  const Value result = QLN::call_plugin(*client, "queued:4", sample_args());
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(result.get_int("polls", 0), 4);
  EXPECT_EQ(result.get("args"), sample_args());
  // Four polls at least 10 ms apart give the 40 ms lower bound.
  EXPECT_GE(elapsed, std::chrono::milliseconds(40)) << "polls start at least 10 ms apart";

  const std::vector<Value> sent = server.requests();
  // One call_plugin request followed by get_result polls, six requests in all.
  ASSERT_EQ(sent.size(), 6u);
  const std::string call_id = sent[0].get_string("request_id", "");
  const std::string poll_id = sent[1].get_string("request_id", "");
  // The poll has its own id, repeated unchanged on every pass, and names the original call through
  // for_request_id.
  EXPECT_NE(poll_id, call_id);
  for (std::size_t i = 1; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].get_string("method", ""), "get_result");
    EXPECT_EQ(sent[i].get_string("for_request_id", ""), call_id);
    EXPECT_EQ(sent[i].get_string("request_id", ""), poll_id) << "the same poll request every pass";
  }
}

TEST_F(CallPlugin, WhatEndsTheWait) {
  const struct {
    const char* function;
    Value expected;
  } cases[] = {
      {"queued_blank:2", Value::Dict{{"polls", 2}, {"args", sample_args()}}},
      {"queued_plain_text", "no_result_found"},
      {"levels", Value::Dict{{"error", "outer"}, {"result", Value::Dict{{"error", "inner"}, {"lut", Value::List{0.5}}}}}},
  };
  // The wait ends with the blank answer's data after two polls, with the plain text itself, or
  // with nested error fields returned as data rather than thrown.
  for (const auto& c : cases) EXPECT_EQ(QLN::call_plugin(*client, c.function, sample_args()), c.expected) << c.function;
}

TEST_F(CallPlugin, FailuresCarryTheirCodeAndWhere) {
  const struct {
    const char* function;
    ErrorCode code;
    const char* message;
    const char* details;
  } cases[] = {
      {"error_initial", ErrorCode::PluginException, "plugin failed", "While doing the initial call"},
      {"queued_error", ErrorCode::PluginException, "poll failed", "While getting the result"},
      {"neither", ErrorCode::UnknownError, "Failed to send message", ""},
  };
  // A failure in the initial call and one while polling must differ only in details; "neither"
  // must give UnknownError with empty details.
  for (const auto& c : cases) {
    try {
      QLN::call_plugin(*client, c.function, Value());
      ADD_FAILURE() << c.function << " did not fail";
    } catch (const QLNErr& error) {
      EXPECT_EQ(error.code, c.code) << c.function;
      EXPECT_EQ(error.message, c.message) << c.function;
      EXPECT_EQ(error.details, c.details) << c.function;
    }
  }
  // With the plug-in id cleared, the ParameterNotFound error must reach the caller with its own
  // code, not rewrapped by the waiting loop.
  client->plugin_id.clear();
  try {
    QLN::call_plugin(*client, "immediate", Value());
    ADD_FAILURE() << "sent without a plug-in id";
  } catch (const QLNErr& error) {
    EXPECT_EQ(error.code, ErrorCode::ParameterNotFound) << "transport errors pass through";
  }
}

TEST_F(CallPlugin, MatchAnswersCarryTheWholeLut) {
  const Value result = QLN::call_plugin(*client, "match", sample_args());
  const Value& lut = result.get("result").get("lut");
  ASSERT_EQ(lut.kind(), QLN::ValueKind::List);
  // The full list must arrive, not cut short by message size.
  EXPECT_EQ(lut.size(), 98304u);
  EXPECT_EQ(lut.list()[96], Value(1.0));
}

TEST_F(CallPlugin, AServerThatNeverFinishesTimesOut) {
  Value request;
  request["method"] = "call_plugin";
  request["function_name"] = "never";
  const auto start = Clock::now();
  try {
    // A limit of 0 seconds still lets at least one whole second pass before the timeout, and the
    // message names the limit.
    QLN::call_and_wait(*client, request, {}, {}, 0);
    ADD_FAILURE() << "no time-out";
  } catch (const QLNErr& error) {
    EXPECT_EQ(error.code, ErrorCode::TimeoutExceeded);
    EXPECT_EQ(error.message, "0 seconds");
  }
  EXPECT_GE(Clock::now() - start, std::chrono::seconds(1));
}

TEST_F(CallPlugin, AGivenRequestIdIsTheOnePolled) {
  Value request;
  request["method"] = "call_plugin";
  request["function_name"] = "queued:1";
  // A request id supplied by the caller is kept as sent and is the id the polls refer to.
  request["request_id"] = "my-own-id";
  QLN::call_and_wait(*client, request);
  const std::vector<Value> sent = server.requests();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0].get_string("request_id", ""), "my-own-id");
  EXPECT_EQ(sent[1].get_string("for_request_id", ""), "my-own-id");
}

TEST_F(CallPlugin, ProgressAndAbortHooks) {
  Value request;
  request["method"] = "call_plugin";
  request["function_name"] = "queued:8";
  std::vector<std::int32_t> progress;
  QLN::call_and_wait(*client, request, [&](std::int32_t p) { progress.push_back(p); });
  ASSERT_FALSE(progress.empty());
  // The fake's first progress report is 42, passed through to the hook unchanged.
  EXPECT_EQ(progress.front(), 42);

  Value aborted;
  aborted["method"] = "call_plugin";
  aborted["function_name"] = "never";
  int passes = 0;
  testing::internal::CaptureStdout();
  // The abort hook turns true on its third evaluation; the call must then send abort_request
  // carrying the original call's id, print one line, and return the last poll's result instead of
  // throwing.
  const Value result = QLN::call_and_wait(*client, aborted, {}, [&] { return ++passes == 3; });
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, Value(Value::Dict{{"result", "no_result_found"}})) << "the last poll answer's result";
  const Value last = server.requests().back();
  EXPECT_EQ(last.get_string("method", ""), "abort_request");
  const std::vector<Value> sent = server.requests();
  std::string first_call_id;
  for (const Value& r : sent) {
    if (r.get_string("function_name", "") == "never") first_call_id = r.get_string("request_id", "");
  }
  EXPECT_EQ(last.get_string("request_id", ""), first_call_id);
  EXPECT_EQ(console, "[QLN] Abort for request " + first_call_id + "\n");
}

TEST(WaitWhile, EvaluationsStartAtLeastTenMillisecondsApart) {
  int evaluations = 0;
  const auto start = Clock::now();
  // True five times then false: six evaluations with five gaps of at least 10 ms, so at least 50
  // ms.
  QLN::wait_while([&] { return ++evaluations < 6; }, 5);
  EXPECT_EQ(evaluations, 6);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));
}

TEST(WaitWhile, TimesOutAfterMoreWholeSecondsThanAllowed) {
  const auto start = Clock::now();
  try {
    // A predicate that never turns false with a 0-second limit must throw after at least one
    // second but before three.
    QLN::wait_while([] { return true; }, 0);
    ADD_FAILURE() << "no time-out";
  } catch (const QLNErr& error) {
    EXPECT_EQ(error.code, ErrorCode::TimeoutExceeded);
    EXPECT_EQ(error.message, "0 seconds");
  }
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::seconds(1));
  EXPECT_LT(elapsed, std::chrono::seconds(3));
}

}  // namespace
