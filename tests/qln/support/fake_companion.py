#!/usr/bin/python3
"""A small stand-in for the companion server, for the client's tests.

A real HTTP server on 127.0.0.1 speaking the companion's protocol: POST /api
with one MessagePack map in, one MessagePack map out. What it answers is
chosen by the request itself, so every test drives its own case:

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

With --trivial it does nothing but read each body and answer {"pong": True},
as the smallest possible server for timing the client's round trip.

Every request body is appended to the journal file (4-byte little-endian
length, then the body) when --journal is given. The chosen port is printed as
"PORT <n>" on standard output once the server listens.
"""

import argparse
import http.server
import struct
import sys
import threading
import time

import msgpack


class Calls:
    """Queued calls by request id, and how often each has been polled."""

    def __init__(self):
        self.lock = threading.Lock()
        self.functions = {}
        self.args = {}
        self.polls = {}
        self.attempts = {}
        self.aborted = []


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


def answer_for(calls, request):
    """(status, body bytes) for one decoded request."""
    method = request.get("method") if isinstance(request, dict) else None
    if method == "empty_body":
        return 200, b""
    if method == "malformed_body":
        return 200, b"\xc1"
    if method == "status_500_then_200":
        with calls.lock:
            attempt = calls.attempts.get(request["request_id"], 0) + 1
            calls.attempts[request["request_id"]] = attempt
        if attempt == 1:
            return 500, msgpack.packb({"error": "try again"})
        return 200, msgpack.packb({"attempt": attempt})
    if method == "stall_once":
        with calls.lock:
            attempt = calls.attempts.get(request["request_id"], 0) + 1
            calls.attempts[request["request_id"]] = attempt
        if attempt == 1:
            time.sleep(request.get("sleep_ms", 5000) / 1000.0)
        return 200, msgpack.packb({"attempt": attempt})
    if method == "oversized":
        return 200, Oversized(request.get("size", 0), request.get("declared", True))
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


class Oversized:
    """A body streamed rather than held: an array 32 header, then nils."""

    def __init__(self, size, declared):
        self.size, self.declared = size, declared

    def send(self, handler):
        handler.send_response(200)
        handler.send_header("Content-Type", "application/x-msgpack")
        if self.declared:
            handler.send_header("Content-Length", str(self.size))
        else:
            handler.send_header("Connection", "close")
        handler.end_headers()
        chunk = b"\xc0" * (1 << 20)
        try:
            handler.wfile.write(b"\xdd" + struct.pack(">I", self.size - 5))
            for start in range(5, self.size, len(chunk)):
                handler.wfile.write(chunk[: min(len(chunk), self.size - start)])
        except OSError:
            pass  # the client stopped reading: what it should do
        handler.close_connection = True


PONG = msgpack.packb({"pong": True})


def make_trivial_handler():
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        disable_nagle_algorithm = True

        def do_POST(self):
            remaining = int(self.headers.get("Content-Length", 0))
            while remaining > 0:
                remaining -= len(self.rfile.read1(remaining))
            self.send_response(200)
            self.send_header("Content-Length", str(len(PONG)))
            self.end_headers()
            self.wfile.write(PONG)

        def log_message(self, *args):
            pass

    return Handler


def make_handler(calls, journal):
    journal_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # Headers and body leave in separate writes; without this the
        # client's delayed acknowledgement holds the body back ~40 ms.
        disable_nagle_algorithm = True

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
            if journal is not None:
                with journal_lock:
                    journal.write(struct.pack("<I", len(body)) + body)
                    journal.flush()
            if self.path != "/api" or self.headers.get("Content-Type") != "application/x-msgpack":
                status, payload = 404, b""
            else:
                try:
                    request = msgpack.unpackb(body, raw=False, strict_map_key=False)
                    status, payload = answer_for(calls, request)
                except Exception as failure:  # a test fake: report, never die
                    status, payload = 400, str(failure).encode()
            if isinstance(payload, Oversized):
                payload.send(self)
                return
            self.send_response(status)
            self.send_header("Content-Type", "application/x-msgpack")
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            self.wfile.write(payload)

        def log_message(self, *args):
            pass

    return Handler


def serve(port=0, journal_path=None, trivial=False):
    journal = open(journal_path, "ab") if journal_path else None
    handler = make_trivial_handler() if trivial else make_handler(Calls(), journal)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--journal")
    parser.add_argument("--trivial", action="store_true")
    options = parser.parse_args()
    serve(options.port, options.journal, options.trivial)


if __name__ == "__main__":
    sys.exit(main())
