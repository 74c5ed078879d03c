"""HTTP front: POST /api with a MessagePack body, on the loopback interface only.

Only requests that name the loopback in their Host header and carry no browser
Origin are served, so a web page in the user's browser cannot reach the server
(neither directly nor through a host name rebound to 127.0.0.1). Everything that
reaches the API is answered with status 200 and a MessagePack map, failures as an
"error" text; bodies above the size limit are refused without being kept.

Clients on this machine are not all friendly, so every request has a deadline for
its headers and its body (deadlines), connections that only wait make room for new
clients (connections), large bodies are taken on only while the decoding budget
lasts (budget), and bodies are decoded within limits (bounded_unpack).
"""
from __future__ import annotations

import http.server
import io
import logging
import queue
import re
import socket
import sys
import threading
import time
from typing import Any, Optional

from .budget import ByteBudget
from .bounded_unpack import Limits
from .connections import ConnectionTable, Phase
from .deadlines import DeadlineReader
from .errors import RequestError
from .images import MAX_SAMPLES
from .logs import brief
from .memory import IdleRelease, release_freed_memory
from .protocol import Dispatcher
from .settings import Settings
from .wire import decode_request, encode_answer

log = logging.getLogger("quillon.http")

API_PATH = "/api"
LOOPBACK_HOSTS = ("127.0.0.1", "localhost", "[::1]")
DRAIN_CHUNK = 1 << 20
MAX_DRAIN_BYTES = 1 << 30
READ_BUFFER = 1 << 16
CONTENT_LENGTH = re.compile(r"[0-9]{1,18}")  # ASCII digits only; 18 of them never overflow
BUSY = "The server is busy reading other large requests; try again in a moment"


def host_is_loopback(host_header: Optional[str]) -> bool:
    """True for "127.0.0.1", "localhost" or "[::1]", with or without a port."""
    if not host_header:
        return False
    host = host_header.strip().lower()
    if host.startswith("["):
        name, _, rest = host.partition("]")
        name += "]"
    else:
        name, _, rest = host.partition(":")
        rest = ":" + rest if rest else ""
    if rest and not (rest.startswith(":") and rest[1:].isdigit()):
        return False
    return name in LOOPBACK_HOSTS


class ApiHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive: the client re-uses its connection
    server_version = "QUILLON"
    sys_version = ""
    # Small answers (the "100 Continue" before a large body, the bump's
    # answer) go out at once instead of waiting for the client's delayed ACK.
    disable_nagle_algorithm = True

    def setup(self) -> None:
        settings = self.server.settings
        self.timeout = settings.connection_timeout_seconds
        super().setup()
        self.rfile.close()  # replaced by a reader that keeps each request's deadlines
        self.reader = DeadlineReader(self.connection, settings.connection_timeout_seconds)
        self.rfile = io.BufferedReader(self.reader, READ_BUFFER)
        self.entry = self.server.connections.of(self.request)

    def handle_one_request(self) -> None:
        settings = self.server.settings
        self._enter(Phase.WAITING)
        self.reader.await_request(settings.connection_timeout_seconds,
                                  settings.head_timeout_seconds)
        super().handle_one_request()

    def _enter(self, phase):
        if self.entry is not None:
            self.server.connections.enter(self.entry, phase)

    def _expect_body(self, length):
        settings = self.server.settings
        seconds = settings.head_timeout_seconds + length / settings.min_body_bytes_per_second
        self.reader.set_deadline(
            seconds, f"the body of {length} bytes did not arrive within {seconds:.0f} s")
        self._enter(Phase.BODY)

    def log_message(self, fmt: str, *args: Any) -> None:
        log.debug("%s %s", self.address_string(), fmt % args)

    # --- refusals ------------------------------------------------------------
    def _send_plain(self, status, text):
        body = (text + "\n").encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def _refusal(self):
        """Why this request may not be served at all, or None."""
        if not host_is_loopback(self.headers.get("Host")):
            return "Host not allowed"
        if self.headers.get("Origin") is not None:
            return "Requests from web pages are not allowed"
        return None

    def _send_answer(self, answer, close=False):
        try:
            body = encode_answer(answer)
        except Exception as exc:  # a value a plug-in returned that MessagePack cannot carry
            log.exception("Answer could not be encoded")
            text = f"({type(exc).__name__}: {brief(str(exc))})"
            body = encode_answer(
                {"error": f"Internal server error: the answer could not be encoded {text}"})
        self.send_response(200)
        self.send_header("Content-Type", "application/x-msgpack")
        self.send_header("Content-Length", str(len(body)))
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)

    def _oversized(self, length):
        limit = self.server.settings.max_body_bytes
        return f"The request body of {length} bytes is larger than the limit of {limit} bytes"

    def _body_length(self):
        """Declared body length; RequestError when missing or unusable."""
        if self.headers.get("Transfer-Encoding"):
            raise RequestError("Chunked request bodies are not supported; send a Content-Length")
        values = {v.strip() for v in self.headers.get_all("Content-Length", [])}
        if not values:
            raise RequestError("The request needs a Content-Length")
        if len(values) > 1:
            raise RequestError("The request has conflicting Content-Length headers")
        text = values.pop()
        if not CONTENT_LENGTH.fullmatch(text):
            raise RequestError(f"The Content-Length '{brief(text)}' is not a number of bytes")
        return int(text)

    def _drain(self, length):
        """Reads and drops a refused body, so the client gets to read the answer."""
        left = min(length, MAX_DRAIN_BYTES)
        while left > 0:
            chunk = self.rfile.read(min(left, DRAIN_CHUNK))
            if not chunk:
                break
            left -= len(chunk)

    # --- methods -------------------------------------------------------------
    def handle_expect_100(self) -> bool:
        # Refuse an oversized or foreign request before the client sends its body.
        refusal = self._refusal()
        if refusal:
            self._send_plain(403, refusal)
            return False
        try:
            length = self._body_length()
        except RequestError:
            return super().handle_expect_100()
        if length > self.server.settings.max_body_bytes:
            self._send_answer({"error": self._oversized(length)}, close=True)
            return False
        if not self.server.decoding.fits(length):  # taken for good once the body is read
            self._send_answer({"error": BUSY}, close=True)
            return False
        return super().handle_expect_100()

    def do_POST(self) -> None:
        self.server.idle_release.note_activity()
        refusal = self._refusal()
        if refusal:
            log.warning("Refused a request from %s: %s (Host %s)", self.address_string(), refusal,
                        brief(self.headers.get("Host")))
            self._send_plain(403, refusal)
            return
        if self.path != API_PATH:
            self._send_plain(404, f"Not found; the API is POST {API_PATH}")
            return
        try:
            length = self._body_length()
        except RequestError as exc:
            self._send_answer({"error": str(exc)}, close=True)
            return
        if length > self.server.settings.max_body_bytes:
            log.warning("Refused a body of %d bytes", length)
            self._refuse_body(length, self._oversized(length))
            return
        budget = self.server.decoding
        if not budget.try_take(length):
            log.warning("Busy: refused a body of %d bytes", length)
            self._refuse_body(length, BUSY)
            return
        try:
            answer = self._serve_body(length)
        finally:
            budget.give(length)
        if answer is not None:
            self._send_answer(answer)
        release_freed_memory(length)

    def _refuse_body(self, length, text):
        self._expect_body(length)
        self._drain(length)
        self._send_answer({"error": text}, close=True)

    def _serve_body(self, length):
        """The answer to the body that follows, or None when the client went away mid-body."""
        self._expect_body(length)
        body = self.rfile.read(length)
        if len(body) < length:
            self.close_connection = True
            return None  # nobody is left to answer
        self._enter(Phase.SERVING)
        started = time.perf_counter()
        try:
            request = decode_request(body, self.server.limits)
            del body
            answer = self.server.dispatcher.answer(request)
        except RequestError as exc:
            answer = {"error": str(exc)}
        except Exception as exc:  # a fault of ours must not leave the client without an answer
            log.exception("Request failed")
            answer = {"error": f"Internal server error: {type(exc).__name__}: {brief(str(exc))}"}
        log.debug("Answered in %.1f ms", 1000.0 * (time.perf_counter() - started))
        return answer

    def _not_allowed(self):
        refusal = self._refusal()
        self._send_plain(403 if refusal else 405, refusal or f"Only POST {API_PATH} is served")

    do_GET = do_HEAD = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = _not_allowed


class ApiServer(http.server.HTTPServer):
    """HTTP server bound to the loopback address; each open connection is served by one
    of a fixed set of threads, with a cap on open connections.

    The threads are started once: starting a thread per connection makes the accepting
    loop wait for each new thread to get going, which under load delays every new client.
    """

    allow_reuse_address = False  # set per platform in server_bind
    # Connections not yet accepted. With the default of 5 a burst of connections fills
    # the queue and the system drops further ones until the client retries a second later.
    request_queue_size = 128
    SPARE_THREADS = 4  # for connections closed for room whose threads are still finishing

    def __init__(self, settings: Settings, dispatcher: Optional[Dispatcher], address: str) -> None:
        self.settings = settings
        self.dispatcher = dispatcher
        self.connections = ConnectionTable(settings.max_connections, settings.head_timeout_seconds)
        self.decoding = ByteBudget(settings.max_decoding_bytes, settings.small_body_bytes)
        self.idle_release = IdleRelease()
        self.limits = Limits(max_depth=settings.max_nesting,
                             max_objects=settings.max_request_objects, max_numbers=MAX_SAMPLES)
        super().__init__((address, settings.port), ApiHandler, bind_and_activate=False)
        self._accepted = queue.SimpleQueue()
        self._threads = [threading.Thread(target=self._serve_connections,
                                          name=f"quillon-connection-{i}", daemon=True)
                         for i in range(settings.max_connections + self.SPARE_THREADS)]
        for thread in self._threads:
            thread.start()

    def server_bind(self) -> None:
        if hasattr(socket, "SO_EXCLUSIVEADDRUSE"):  # Windows: no other process may share the port
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_EXCLUSIVEADDRUSE, 1)
        else:  # POSIX: a restart may bind while old connections linger in TIME_WAIT
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.socket.bind(self.server_address)
        self.server_address = self.socket.getsockname()

    def handle_error(self, request: socket.socket, client_address: Any) -> None:
        """A connection failed outside any request's own handling: log it, keep serving."""
        error = sys.exc_info()[1]
        if isinstance(error, (ConnectionError, TimeoutError)):
            log.info("Connection from %s ended: %s", client_address, error)
        else:
            log.exception("Connection from %s failed", client_address)

    def service_actions(self) -> None:
        self.idle_release.tick()  # the serving loop calls this between connections

    def process_request(self, request: socket.socket, client_address: Any) -> None:
        if self.connections.admit(request, client_address) is None:
            log.warning("All %d connections are being served; closing a new one from %s",
                        self.settings.max_connections, client_address)
            self.shutdown_request(request)
            return
        self._accepted.put((request, client_address))

    def _serve_connections(self):
        while True:
            accepted = self._accepted.get()
            if accepted is None:
                return
            request, client_address = accepted
            try:
                self.finish_request(request, client_address)
            except Exception:
                self.handle_error(request, client_address)
            finally:
                self.shutdown_request(request)
                self.connections.leave(request)

    def server_close(self) -> None:
        super().server_close()
        for _ in self._threads:
            self._accepted.put(None)
