#!/usr/bin/python3
"""A stand-in for the analytics service's ingestion endpoint, on loopback.

Records every request it receives as one JSON line in RECORD_FILE and
answers like the service does. Prints "PORT <n>" once it listens, and ends
when its standard input closes (the test that started it has finished).

  --hang-first   never answer the first request (a service that stalls)
  --delay S      wait S seconds before answering each request
"""
import argparse
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

INGESTION_PATH = "/i/v0/e/"


def keys_sorted_everywhere(text):
    """True when every object in the JSON text lists its keys in ascending
    byte order."""
    ordered = True

    def check(pairs):
        nonlocal ordered
        keys = [k.encode("utf-8") for k, _ in pairs]
        if keys != sorted(keys):
            ordered = False
        return dict(pairs)

    json.loads(text, object_pairs_hook=check)
    return ordered


def is_compact(text, document):
    return text == json.dumps(document, separators=(",", ":"), ensure_ascii=False, sort_keys=True)


class Recorder:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.count = 0

    def record(self, entry):
        with self.lock:
            self.count += 1
            entry["sequence"] = self.count
            with open(self.path, "a", encoding="utf-8") as out:
                out.write(json.dumps(entry) + "\n")
            return self.count


def make_handler(recorder, options):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            raw = self.rfile.read(length).decode("utf-8", errors="replace")
            entry = {"path": self.path, "content_type": self.headers.get("Content-Type", ""), "body": raw}
            try:
                document = json.loads(raw)
                entry["event"] = document
                entry["keys_sorted"] = keys_sorted_everywhere(raw)
                entry["compact"] = is_compact(raw, document)
            except ValueError:
                entry["event"] = None
            sequence = recorder.record(entry)
            if options.hang_first and sequence == 1:
                threading.Event().wait()  # never answers
            if options.delay:
                time.sleep(options.delay)
            status = 200 if self.path == INGESTION_PATH else 404
            answer = b'{"status":"Ok"}'
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)

    return Handler


class QuietServer(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that crashed mid-request is what the crash tests do.
        if isinstance(sys.exc_info()[1], ConnectionError):
            return
        super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("record_file")
    parser.add_argument("--hang-first", action="store_true")
    parser.add_argument("--delay", type=float, default=0.0)
    options = parser.parse_args()

    recorder = Recorder(options.record_file)
    server = QuietServer(("127.0.0.1", 0), make_handler(recorder, options))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    sys.stdin.read()  # until the test closes the pipe or ends
    os._exit(0)


if __name__ == "__main__":
    main()
