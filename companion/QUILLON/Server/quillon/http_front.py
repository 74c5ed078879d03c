"""HTTP front: POST /api with a MessagePack body, on the loopback interface only.

Only requests that name the loopback in their Host header and carry no browser
Origin are served, so a web page in the user's browser cannot reach the server
(neither directly nor through a host name rebound to 127.0.0.1). Everything that
reaches the API is answered with status 200 and a MessagePack map, failures as an
"error" text; bodies above the size limit are refused without being kept.
"""
import http.server
import logging
import socket
import socketserver
import sys
import threading
import time

from .errors import RequestError
from .wire import decode_request, encode_answer

log = logging.getLogger("quillon.http")

API_PATH = "/api"
LOOPBACK_HOSTS = ("127.0.0.1", "localhost", "[::1]")
DRAIN_CHUNK = 1 << 20
MAX_DRAIN_BYTES = 1 << 30


def host_is_loopback(host_header):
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

    def setup(self):
        self.timeout = self.server.settings.connection_timeout_seconds
        super().setup()

    def log_message(self, fmt, *args):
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
        body = encode_answer(answer)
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
        text = self.headers.get("Content-Length")
        if text is None or not text.strip().isdigit():
            raise RequestError("The request needs a Content-Length")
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
    def handle_expect_100(self):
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
        return super().handle_expect_100()

    def do_POST(self):
        refusal = self._refusal()
        if refusal:
            log.warning("Refused a request from %s: %s (Host %r)", self.address_string(), refusal,
                        self.headers.get("Host"))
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
            self._drain(length)
            self._send_answer({"error": self._oversized(length)}, close=True)
            return
        body = self.rfile.read(length)
        if len(body) < length:
            self.close_connection = True
            return  # the client went away mid-body; nobody is left to answer
        started = time.perf_counter()
        try:
            answer = self.server.dispatcher.answer(decode_request(body))
        except RequestError as exc:
            answer = {"error": str(exc)}
        except Exception as exc:  # a fault of ours must not leave the client without an answer
            log.exception("Request failed")
            answer = {"error": f"Internal server error: {type(exc).__name__}: {exc}"}
        self._send_answer(answer)
        log.debug("Answered in %.1f ms", 1000.0 * (time.perf_counter() - started))

    def _not_allowed(self):
        refusal = self._refusal()
        self._send_plain(403 if refusal else 405, refusal or f"Only POST {API_PATH} is served")

    do_GET = do_HEAD = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = _not_allowed


class ApiServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    """Threaded HTTP server bound to the loopback address, with a cap on open connections."""

    daemon_threads = True
    allow_reuse_address = False  # set per platform in server_bind

    def __init__(self, settings, dispatcher, address):
        self.settings = settings
        self.dispatcher = dispatcher
        self._connections = threading.BoundedSemaphore(settings.max_connections)
        super().__init__((address, settings.port), ApiHandler, bind_and_activate=False)

    def server_bind(self):
        if hasattr(socket, "SO_EXCLUSIVEADDRUSE"):  # Windows: no other process may share the port
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_EXCLUSIVEADDRUSE, 1)
        else:  # POSIX: a restart may bind while old connections linger in TIME_WAIT
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.socket.bind(self.server_address)
        self.server_address = self.socket.getsockname()

    def handle_error(self, request, client_address):
        """A connection failed outside any request's own handling: log it, keep serving."""
        error = sys.exc_info()[1]
        if isinstance(error, (ConnectionError, TimeoutError)):
            log.info("Connection from %s ended: %s", client_address, error)
        else:
            log.exception("Connection from %s failed", client_address)

    def process_request(self, request, client_address):
        if not self._connections.acquire(blocking=False):
            log.warning("Too many open connections; closing one from %s", client_address)
            self.shutdown_request(request)
            return
        try:
            super().process_request(request, client_address)
        except Exception:
            self._connections.release()
            raise

    def process_request_thread(self, request, client_address):
        try:
            super().process_request_thread(request, client_address)
        finally:
            self._connections.release()
