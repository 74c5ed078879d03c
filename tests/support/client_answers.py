"""The companion client tests' answers: the request itself chooses.

  "method" (transport behaviours)
    echo               200 {"echo": <the request as decoded here>}
    status_500_then_200  first sight of a request_id: 500; then 200 {"attempt": n}
    empty_body         200 with an empty body
    malformed_body     200 with the byte 0xc1 (never valid MessagePack)
    slow               sleeps "sleep_ms", answers {"started": t0, "finished": t1}
    stall_once         first sight of a request_id: sleeps "sleep_ms" before
                       answering; then 200 {"attempt": n} at once
    oversized          declares a body of "size" bytes and sends it (nils after
                       an array header); "declared": False sends it without a
                       length, ended by closing the connection
    call_plugin        the call protocol, by "function_name" (below)
    get_result / get_progress / abort_request   the call protocol's follow-ups

  "function_name" of call_plugin
    immediate            {"result": {"args": <args>}} at once
    immediate_and_status {"result": ..., "status": "queued"} at once
    queued:N             queued; N polls see {"result": {"result": "no_result_found"}},
                         then {"result": {"polls": N, "args": <args>}}
    queued_blank:N       as queued:N but the waiting polls get {} (no "result")
    queued_plain_text    queued; the poll answer's "result" is the text "no_result_found"
    queued_error         queued; the poll answer is {"error": "poll failed"}
    never                queued for ever
    error_initial        {"error": "plugin failed"}
    neither              {"status": "thinking"}
    levels               {"result": {"error": "outer", "result": {"error": "inner", "lut": [0.5]}}}
    bump                 {"result": {"status": "ok"}} at once (the effect's wake-up call)
    match                queued, one poll, then a 32x32x32x3 LUT under result/result/lut

A request this table cannot answer (a follow-up without its request id)
gets 400 with the reason.
"""

import time

import msgpack


def queued_function_answer(function, polls, args):
    """The answer to a poll of a queued call, or None while it still runs."""
    if function.startswith("queued:") or function.startswith("queued_blank:"):
        wanted = int(function.split(":")[1])
        if polls > wanted:
            return {"result": {"polls": wanted, "args": args}}
        return {} if function.startswith("queued_blank:") else {"result": {"result": "no_result_found"}}
    if function == "queued_plain_text":
        return {"result": "no_result_found"}
    if function == "queued_error":
        return {"error": "poll failed"}
    if function == "match":
        if polls < 2:
            return {"result": {"result": "no_result_found"}}
        lut = [float(i % 97) / 96.0 for i in range(32 * 32 * 32 * 3)]
        return {"result": {"result": {"lut": lut}}}
    return {"result": {"result": "no_result_found"}}


def call_plugin(calls, request):
    function = request.get("function_name", "")
    args = request.get("args")
    if function == "immediate":
        return {"result": {"args": args}}
    if function == "bump":
        return {"result": {"status": "ok"}}
    if function == "immediate_and_status":
        return {"result": {"args": args}, "status": "queued"}
    if function == "error_initial":
        return {"error": "plugin failed"}
    if function == "neither":
        return {"status": "thinking"}
    if function == "levels":
        return {"result": {"error": "outer", "result": {"error": "inner", "lut": [0.5]}}}
    with calls.lock:
        calls.functions[request["request_id"]] = function
        calls.args[request["request_id"]] = args
        calls.polls[request["request_id"]] = 0
    return {"status": "queued"}


def get_result(calls, request):
    call_id = request.get("for_request_id")
    with calls.lock:
        if call_id not in calls.functions:
            return {"error": "unknown request id"}
        calls.polls[call_id] += 1
        return queued_function_answer(calls.functions[call_id], calls.polls[call_id], calls.args[call_id])


def next_attempt(calls, request):
    with calls.lock:
        attempt = calls.attempts.get(request["request_id"], 0) + 1
        calls.attempts[request["request_id"]] = attempt
    return attempt


def answer_for(calls, request):
    """(status, body bytes) for one decoded request, or None when the answer
    is a streamed body (sent by `respond`)."""
    method = request.get("method") if isinstance(request, dict) else None
    if method == "empty_body":
        return 200, b""
    if method == "malformed_body":
        return 200, b"\xc1"
    if method == "status_500_then_200":
        attempt = next_attempt(calls, request)
        if attempt == 1:
            return 500, msgpack.packb({"error": "try again"})
        return 200, msgpack.packb({"attempt": attempt})
    if method == "stall_once":
        attempt = next_attempt(calls, request)
        if attempt == 1:
            time.sleep(request.get("sleep_ms", 5000) / 1000.0)
        return 200, msgpack.packb({"attempt": attempt})
    if method == "oversized":
        return None
    if method == "slow":
        started = time.monotonic()
        time.sleep(request.get("sleep_ms", 100) / 1000.0)
        return 200, msgpack.packb({"started": started, "finished": time.monotonic()})
    if method == "call_plugin":
        answer = call_plugin(calls, request)
    elif method == "get_result":
        answer = get_result(calls, request)
    elif method == "get_progress":
        answer = {"result": {"progress": 42}}
    elif method == "abort_request":
        with calls.lock:
            calls.aborted.append(request.get("request_id"))
        answer = {}
    else:
        answer = {"echo": request}
    return 200, msgpack.packb(answer, use_bin_type=True)


def respond(handler, calls, request):
    try:
        answer = answer_for(calls, request)
    except Exception as failure:  # a test fake: report, never die
        handler.send_body(400, str(failure).encode())
        return
    if answer is None:
        handler.send_nils(request.get("size", 0), request.get("declared", True))
        return
    handler.send_body(*answer)
