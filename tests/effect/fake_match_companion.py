#!/usr/bin/python3
"""A stand-in for the companion server, for the effect's Match Here tests.

A real HTTP server on 127.0.0.1 speaking the companion's protocol (POST /api,
one MessagePack map each way). The plug-in function "match" answers by the
"instance_id" of its arguments, so every test picks its case through the
instance's sequence data:

  lut            at once: result/result/lut holds 98,304 numbers
  lut_queued     the same after the call was queued and polled twice
  lut_short      98,303 numbers (one short)
  lut_long       98,305 numbers
  lut_bytes      the LUT as a byte string
  lut_dict       the LUT as a map
  answer_error   the call's value carries "error": "style image is empty"
  answer_error_300   the same with a 300-character text
  outer_error    result holds "error": "outer failed" and no LUT
  inner_error    result/result holds "error": "inner failed" and no LUT
  empty_then_outer   an empty "error" at the top, "outer text" one level down
  no_result      the value is a map without "result"
  wire_error     the answer itself carries "error": "plugin crashed"

LUT element k is 1 or 0 (an integer) when k is a multiple of 5, else the
float (k % 1000) / 1000.

Every request body is appended to the journal file (4-byte little-endian
length, then the body). The chosen port is printed as "PORT <n>".
"""

import argparse
import http.server
import struct
import sys
import threading

import msgpack

LUT_SIZE = 32 * 32 * 32 * 3


def lut(count):
    return [(k // 5) % 2 if k % 5 == 0 else (k % 1000) / 1000.0 for k in range(count)]


def with_lut(value):
    return {"result": {"result": {"lut": value, "lut_size": 32}}}


CALL_VALUES = {
    "lut": lambda: with_lut(lut(LUT_SIZE)),
    "lut_queued": lambda: with_lut(lut(LUT_SIZE)),
    "lut_short": lambda: with_lut(lut(LUT_SIZE - 1)),
    "lut_long": lambda: with_lut(lut(LUT_SIZE + 1)),
    "lut_bytes": lambda: with_lut(b"\x00" * 16),
    "lut_dict": lambda: with_lut({"r": 1}),
    "answer_error": lambda: {"error": "style image is empty"},
    "answer_error_300": lambda: {"error": "".join(chr(ord("a") + i % 26) for i in range(300))},
    "outer_error": lambda: {"result": {"error": "outer failed"}},
    "inner_error": lambda: {"result": {"result": {"error": "inner failed"}}},
    "empty_then_outer": lambda: {"error": "", "result": {"error": "outer text", "result": {}}},
    "no_result": lambda: {"note": "nothing here"},
}


class Calls:
    def __init__(self):
        self.lock = threading.Lock()
        self.queued = {}  # request id -> [polls so far, value]


def answer_for(calls, request):
    method = request.get("method")
    if method == "call_plugin":
        scenario = (request.get("args") or {}).get("instance_id", "")
        if scenario == "wire_error":
            return {"error": "plugin crashed"}
        value = CALL_VALUES.get(scenario, lambda: {"error": "unknown scenario " + scenario})()
        if scenario == "lut_queued":
            with calls.lock:
                calls.queued[request["request_id"]] = [0, value]
            return {"status": "queued"}
        return {"result": value}
    if method == "get_result":
        with calls.lock:
            entry = calls.queued.get(request.get("for_request_id"))
            if entry is None:
                return {"error": "unknown request id"}
            entry[0] += 1
            if entry[0] < 2:
                return {"result": {"result": "no_result_found"}}
            return {"result": entry[1]}
    return {"error": "unexpected method %r" % method}


def make_handler(calls, journal):
    journal_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
            with journal_lock:
                journal.write(struct.pack("<I", len(body)) + body)
                journal.flush()
            try:
                request = msgpack.unpackb(body, raw=False, strict_map_key=False)
                payload = msgpack.packb(answer_for(calls, request), use_bin_type=True)
                status = 200
            except Exception as failure:  # a test fake: report, never die
                status, payload = 400, str(failure).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/x-msgpack")
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            self.wfile.write(payload)

        def log_message(self, *args):
            pass

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--journal", required=True)
    options = parser.parse_args()
    journal = open(options.journal, "ab")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(Calls(), journal))
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
