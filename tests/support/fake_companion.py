#!/usr/bin/python3
"""A stand-in for the companion server, for every test that talks to one.

A real HTTP server on 127.0.0.1 speaking the companion's protocol: POST /api
with one MessagePack map in, one MessagePack map out (anything else: 404;
a body that does not decode: 400 with the reason). What it answers comes
from one of two answer tables, chosen when it starts:

  --answers client   (the default) the request itself chooses: the companion
                     client's tests drive every transport case and every
                     shape of the call protocol by "method" and
                     "function_name" (client_answers.py)
  --answers match    a match answer, by the "instance_id" of the call's
                     arguments, or the same answer to every request with
                     --answer NAME: the effect's Match Here tests and the
                     fault suite of the stand-in host (match_answers.py)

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

import msgpack

import client_answers
import match_answers

MIB = 1 << 20


class Calls:
    """What the server remembers between requests: queued calls by request
    id, how often each was polled, attempts of retried requests."""

    def __init__(self):
        self.lock = threading.Lock()
        self.functions = {}
        self.args = {}
        self.polls = {}
        self.attempts = {}
        self.aborted = []
        self.queued = {}  # request id -> [polls so far, answer]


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


def make_handler(answers, journal):
    """`answers.respond(handler, calls, request)` answers each decoded request
    through the handler's send_body, send_head (then its wfile) or send_nils."""
    calls = Calls()
    journal_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # Headers and body leave in separate writes; without this the
        # client's delayed acknowledgement holds the body back ~40 ms.
        disable_nagle_algorithm = True

        def send_head(self, status, length):
            self.send_response(status)
            self.send_header("Content-Type", "application/x-msgpack")
            if length is None:
                self.send_header("Connection", "close")
            else:
                self.send_header("Content-Length", str(length))
            self.end_headers()

        def send_body(self, status, payload):
            self.send_head(status, len(payload))
            self.wfile.write(payload)

        def send_nils(self, size, declared):
            """A body of `size` bytes streamed rather than held: an array 32
            header, then nils, each byte one more decoded value. Undeclared,
            it has no length and ends by closing the connection."""
            self.send_head(200, size if declared else None)
            chunk = b"\xc0" * MIB
            try:
                self.wfile.write(b"\xdd" + struct.pack(">I", size - 5))
                for start in range(5, size, len(chunk)):
                    self.wfile.write(chunk[: min(len(chunk), size - start)])
            except OSError:
                pass  # the client stopped reading: what it should do
            self.close_connection = True

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
            if journal is not None:
                with journal_lock:
                    journal.write(struct.pack("<I", len(body)) + body)
                    journal.flush()
            if self.path != "/api" or self.headers.get("Content-Type") != "application/x-msgpack":
                self.send_body(404, b"")
                return
            try:
                request = msgpack.unpackb(body, raw=False, strict_map_key=False)
            except Exception as failure:  # a test fake: report, never die
                self.send_body(400, str(failure).encode())
                return
            answers.respond(self, calls, request)

        def log_message(self, *args):
            pass

    return Handler


def answer_table(name, fixed_answer=None):
    if name == "match":
        return match_answers.MatchAnswers(fixed_answer)
    if fixed_answer is not None:
        raise ValueError("--answer chooses among the match answers (--answers match)")
    return client_answers


def serve(port=0, journal_path=None, trivial=False, answers=client_answers):
    journal = open(journal_path, "ab") if journal_path else None
    handler = make_trivial_handler() if trivial else make_handler(answers, journal)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--journal")
    parser.add_argument("--trivial", action="store_true")
    parser.add_argument("--answers", choices=["client", "match"], default="client")
    parser.add_argument("--answer", help="with --answers match: answer every request with this "
                                         "match answer (or delay:S)")
    options = parser.parse_args()
    try:
        answers = answer_table(options.answers, options.answer)
    except (ValueError, KeyError) as wrong:
        parser.error(str(wrong))
    serve(options.port, options.journal, options.trivial, answers)


if __name__ == "__main__":
    sys.exit(main())
