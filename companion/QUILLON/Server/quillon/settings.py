"""Server settings: built-in defaults, overridable from the environment or by the caller.

The effect starts the server with no arguments, so the defaults are what users run.
Tests and manual runs choose another port and pid file through QUILLON_PORT and
QUILLON_PID_FILE (the interpreter runs isolated, but ordinary environment variables
still reach os.environ).
"""
from __future__ import annotations

import dataclasses
import os
import tempfile
from typing import Any, Mapping, Optional

DEFAULT_PORT = 7007
LOOPBACK_ADDRESS = "127.0.0.1"


def default_pid_file(port: int) -> str:
    """<temp>/Orvel/QUILLON Server <port>.pid: beside the launcher log folder of the client."""
    return os.path.join(tempfile.gettempdir(), "Orvel", f"QUILLON Server {port}.pid")


@dataclasses.dataclass
class Settings:
    port: int = DEFAULT_PORT
    pid_file: str = ""
    # A match request carries two 256x256 float images (about 1.6 MB); anything far
    # above that is refused before it is read into memory.
    max_body_bytes: int = 64 * 1024 * 1024
    # Finished results wait for their poll this long, and at most this many are kept.
    result_ttl_seconds: float = 600.0
    max_kept_results: int = 64
    # Calls waiting for the worker; further calls are refused until the queue drains.
    max_waiting_calls: int = 16
    # Finished and waiting calls hold their prepared arguments (images); beyond this
    # many bytes of them, further calls are refused as busy.
    max_waiting_bytes: int = 256 * 1024 * 1024
    # Open connections. When all are taken, the one that has waited longest for its
    # next request (idle, or still trickling its headers) is closed for a new client.
    max_connections: int = 32
    # Seconds an idle connection may wait for its next request, and the longest
    # silence while an answer is sent.
    connection_timeout_seconds: float = 60.0
    # Seconds from the first byte of a request to the end of its headers; the body
    # then has these seconds plus its length at the minimum rate.
    head_timeout_seconds: float = 5.0
    min_body_bytes_per_second: int = 256 * 1024
    # Bodies being read and decoded at once; beyond it a request is answered busy.
    # Bodies up to small_body_bytes (a bump, a poll) are always let through.
    max_decoding_bytes: int = 128 * 1024 * 1024
    small_body_bytes: int = 64 * 1024
    # A request's containers inside containers, and the objects it may hold besides
    # pixel lists (a match request holds a few dozen).
    max_nesting: int = 64
    max_request_objects: int = 1 << 20

    def __post_init__(self) -> None:
        if not 0 <= self.port < 65536:  # 0: any free port (in-process tests)
            raise ValueError(f"port {self.port} is outside 0..65535")
        if not self.pid_file:
            self.pid_file = default_pid_file(self.port)


def settings_from_environment(environ: Optional[Mapping[str, str]] = None, **overrides: Any) -> Settings:
    """Settings from QUILLON_PORT / QUILLON_PID_FILE, then explicit overrides."""
    environ = os.environ if environ is None else environ
    values = {}
    if environ.get("QUILLON_PORT"):
        try:
            values["port"] = int(environ["QUILLON_PORT"])
        except ValueError:
            raise ValueError(f"QUILLON_PORT {environ['QUILLON_PORT']!r} is not a port number") from None
    if environ.get("QUILLON_PID_FILE"):
        values["pid_file"] = environ["QUILLON_PID_FILE"]
    values.update({k: v for k, v in overrides.items() if v is not None})
    return Settings(**values)
