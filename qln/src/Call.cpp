/*
 * Runs a companion call to its end. call_plugin wraps a function name and its arguments in a
 * "call_plugin" request and hands it to call_and_wait. call_and_wait sends the request once and
 * returns an immediate "result" if there is one. If the server answers "queued" instead, it polls
 * "get_result" through wait_while until an answer finishes the call, the caller aborts or the
 * timeout passes. Every exchange, including the optional "get_progress" and "abort_request" ones,
 * goes through the same Rest client and carries the same request id.
 */
#include "qln/Call.h"

#include <chrono>
#include <thread>

#include "Console.h"
#include "qln/Error.h"

namespace QLN {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The least time between the starts of two passes: a pass that took 3 ms sleeps the remaining 7
// ms.
constexpr milliseconds kPollSpacing{10};
// Progress is asked for only once this much time has passed since polling began, so a call
// answered within the first few passes costs no progress exchange.
constexpr milliseconds kProgressAfter{21};

// The id goes under a key the caller chooses: the poll and progress requests use "for_request_id",
// while the abort request uses "request_id".
Value method_request(const char* method, const char* id_key, const std::string& id) {
  Value request;
  request["method"] = method;
  request[id_key] = id;
  return request;
}

// A poll answer finishes the call unless it has no "result", or its result is
// a map whose own "result" is the text "no_result_found".
bool finishes_call(const Value& answer) {
  // An answer that is not a dictionary never finishes the call. For example, {"result": {"result":
  // "no_result_found"}} keeps polling, while {"result": {"result": "done"}} ends it.
  return answer.is(ValueKind::Dict) && answer.contains("result") &&
         answer.get("result").get_string("result", "") != "no_result_found";
}

void report_progress(Rest& client, const std::string& id, const ProgressHook& on_progress) {
  Value request = method_request("get_progress", "for_request_id", id);
  const Value answer = client.send_and_receive(request);
  // A progress answer that carries an error, or has no "progress", is ignored without a message.
  // The value is narrowed to 32 bits before the hook sees it.
  if (!answer.has_error() && answer.get("result").contains("progress")) {
    on_progress(static_cast<std::int32_t>(answer.get("result").get_int("progress", 0)));
  }
}

// The abort answer is discarded. The wait then ends, and call_and_wait returns the "result" of the
// last poll answer, or None if the abort came before the first poll.
void abort_call(Rest& client, const std::string& id) {
  detail::qln_line("Abort for request " + id);
  Value request = method_request("abort_request", "request_id", id);
  client.send_and_receive(request);
}

}  // namespace

Value call_plugin(Rest& client, const std::string& function_name, const Value& args) {
  Value request;
  request["method"] = "call_plugin";
  request["method_version"] = 1;
  request["function_name"] = function_name;
  request["args"] = args;
  return call_and_wait(client, std::move(request));
}

Value call_and_wait(Rest& client, Value request, const ProgressHook& on_progress, const AbortHook& should_abort,
                    int timeout_seconds) {
  std::string id;
  // A caller-supplied id is kept, so that polls, progress requests and the abort name the same
  // request as the first exchange.
  if (request.contains("request_id")) {
    id = request.get_string("request_id", "");
  } else {
    id = make_request_id();
    request["request_id"] = id;
  }

  const Value first = client.send_and_receive(request);
  if (first.has_error()) throw QLNErr(ErrorCode::PluginException, first.error(), "While doing the initial call");
  if (first.contains("result")) return first.get("result");
  // Any first answer with no error and no result must say "queued"; anything else ends the call
  // here.
  if (first.get("status").as_string("") != "queued") throw QLNErr(ErrorCode::UnknownError, "Failed to send message");

  // One poll dictionary for every pass; its first exchange gives it the
  // "request_id" it keeps from then on.
  Value poll = method_request("get_result", "for_request_id", id);
  // Declared outside the loop so that the last poll answer is still there after wait_while
  // returns.
  Value holder;
  const auto start = Clock::now();
  wait_while(
      [&] {
        // Each pass goes in the same order: progress first, then the abort check, then one poll.
        if (on_progress && Clock::now() - start >= kProgressAfter) report_progress(client, id, on_progress);
        if (should_abort && should_abort()) {
          abort_call(client, id);
          return false;
        }
        holder = client.send_and_receive(poll);
        // The error check comes after this, so an answer carrying an error throws even when it
        // would also have finished the call.
        const bool done = finishes_call(holder);
        if (holder.has_error()) throw QLNErr(ErrorCode::PluginException, holder.error(), "While getting the result");
        return !done;
      },
      timeout_seconds);
  return holder.get("result");
}

// The condition runs before the timeout is checked, so a condition that is false on its first call
// returns at once. Exceptions from the condition pass through unchanged.
void wait_while(const std::function<bool()>& condition, int timeout_seconds) {
  const auto start = Clock::now();
  while (true) {
    const auto pass_start = Clock::now();
    if (!condition()) return;
    const auto now = Clock::now();
    // Elapsed time is cut down to whole seconds before the comparison. With a timeout of 30, a
    // 30.9 s wait still goes on and the throw comes at 31 s; a timeout of 0 throws after one full
    // second.
    if (std::chrono::duration_cast<std::chrono::seconds>(now - start).count() > timeout_seconds) {
      throw QLNErr(ErrorCode::TimeoutExceeded, std::to_string(timeout_seconds) + " seconds");
    }
    const auto spent = std::chrono::duration_cast<milliseconds>(now - pass_start);
    if (spent < kPollSpacing) std::this_thread::sleep_for(kPollSpacing - spent);
  }
}

}  // namespace QLN
