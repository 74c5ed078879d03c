"""HTTP at the byte level, for requests no well-behaved client would send."""
import http.client
import socket
import time
import uuid

import msgpack

ENVELOPE = {"plugin_id": "Tintora", "plugin_version": "1.4.5", "qln_lib_version": "4.6"}


def request_bytes(body, headers=None, method="POST", path="/api", length=None):
    """One HTTP/1.1 request; Host and Content-Length unless given (None leaves a header out)."""
    fields = {"Host": "127.0.0.1", "Content-Type": "application/x-msgpack",
              "Content-Length": str(len(body)) if length is None else length}
    fields.update(headers or {})
    head = f"{method} {path} HTTP/1.1\r\n".encode()
    for name, value in fields.items():
        if value is not None:
            value = value if isinstance(value, bytes) else value.encode("latin-1")
            head += name.encode() + b": " + value + b"\r\n"
    return head + b"\r\n" + body


def exchange(port, raw, timeout=10.0):
    """(status, body) of the answer to raw request bytes; (None, b"") if closed unanswered."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
        response = http.client.HTTPResponse(sock)
        try:
            sock.sendall(raw)
            response.begin()
        except (http.client.RemoteDisconnected, ConnectionError):
            return None, b""
        return response.status, response.read()


def answer_of(data):
    return msgpack.unpackb(data, raw=False)


def call_request(function_name="bump", args=None, request_id=None, **fields):
    request = {"method": "call_plugin", "method_version": 1, "function_name": function_name,
               "args": args, "request_id": request_id or str(uuid.uuid4()), **ENVELOPE}
    request.update(fields)
    return request


def bump(port, timeout=10.0):
    """Seconds a bump takes on a new connection; fails unless it answers "ok"."""
    started = time.monotonic()
    status, data = exchange(port, request_bytes(msgpack.packb(call_request())), timeout)
    elapsed = time.monotonic() - started
    assert status == 200, (status, data)
    assert answer_of(data)["result"]["result"]["status"] == "ok"
    return elapsed


def closed_within(sock, seconds, feed=b""):
    """Seconds until the server closes sock while `feed` goes a byte at a time; None: kept open."""
    started = time.monotonic()
    sock.settimeout(0.05)
    position = 0
    while time.monotonic() - started < seconds:
        try:
            if position < len(feed):
                sock.send(feed[position:position + 1])
                position += 1
            if sock.recv(65536) == b"":
                return time.monotonic() - started
        except socket.timeout:
            continue
        except OSError:
            return time.monotonic() - started
    return None
