"""Start-up, the serving loop and shut-down of the server process."""
from __future__ import annotations

import errno
import logging
import os
import signal
import threading
import time
from typing import Optional

from . import __version__
from .http_front import ApiServer
from .jobs import JobBoard
from .logs import configure_logging
from .memory import keep_freed_memory
from .protocol import Dispatcher
from .registry import PluginFunction, Registry, load_plugins
from .settings import LOOPBACK_ADDRESS, Settings

log = logging.getLogger("quillon")

ADDRESS_IN_USE = {errno.EADDRINUSE, 10048}  # 10048: WSAEADDRINUSE


def builtin_functions(registry: Registry, started_at: float) -> None:
    def bump(_args, _context):
        """Answers at once: lets the effect wake the server and see that it is alive."""
        return {"status": "ok", "server_version": __version__,
                "uptime_seconds": round(time.monotonic() - started_at, 3)}

    registry.register(PluginFunction("bump", bump))


class PidFile:
    """The server's process id in a file, removed again when this process stops."""

    def __init__(self, path: str) -> None:
        self.path = path

    def write(self) -> None:
        folder = os.path.dirname(self.path)
        if folder:
            os.makedirs(folder, exist_ok=True)
        temporary = f"{self.path}.{os.getpid()}.tmp"
        with open(temporary, "w") as fh:
            fh.write(f"{os.getpid()}\n")
        os.replace(temporary, self.path)

    def remove(self) -> None:
        try:
            with open(self.path) as fh:
                if fh.read().strip() != str(os.getpid()):
                    return  # another server owns it now
            os.remove(self.path)
        except OSError:
            pass


def bind_server(settings: Settings) -> Optional[ApiServer]:
    """The listening server, or None when another process holds the port."""
    server = ApiServer(settings, None, LOOPBACK_ADDRESS)
    try:
        server.server_bind()
        server.server_activate()
    except OSError as exc:
        server.server_close()
        if exc.errno in ADDRESS_IN_USE or getattr(exc, "winerror", None) in ADDRESS_IN_USE:
            return None
        raise
    return server


def install_stop_signals(server: ApiServer) -> None:
    def stop(signum, _frame):
        log.info("Signal %d received; stopping", signum)
        # shutdown() waits for the serving loop, which runs on this (the main) thread.
        threading.Thread(target=server.shutdown, name="quillon-stop", daemon=True).start()

    for name in ("SIGTERM", "SIGINT", "SIGBREAK"):
        if hasattr(signal, name):
            signal.signal(getattr(signal, name), stop)


def serve(settings: Settings) -> int:
    """Runs the server until a stop signal; returns the process exit code."""
    configure_logging()
    keep_freed_memory()  # before any thread allocates
    started_at = time.monotonic()
    try:
        server = bind_server(settings)
    except OSError as exc:
        log.error("Cannot listen on %s:%d: %s", LOOPBACK_ADDRESS, settings.port, exc)
        return 1
    if server is None:
        log.info("Port %d on %s is already in use (another server is running); exiting",
                 settings.port, LOOPBACK_ADDRESS)
        return 0
    pid_file = PidFile(settings.pid_file)
    board = JobBoard(settings)
    try:
        install_stop_signals(server)  # before the slow plug-in imports: a stop then is still clean
        pid_file.write()
        registry = Registry()
        builtin_functions(registry, started_at)
        load_plugins(registry)
        server.dispatcher = Dispatcher(registry, board)
        board.start()
        threading.Thread(target=registry.warm_up, name="quillon-warm-up", daemon=True).start()
        log.info("QUILLON server %s (pid %d) listening on http://%s:%d/api; functions: %s; pid file %s",
                 __version__, os.getpid(), LOOPBACK_ADDRESS, settings.port, ", ".join(registry.names()),
                 settings.pid_file)
        server.serve_forever(poll_interval=0.2)
    finally:
        board.stop()
        server.server_close()
        pid_file.remove()
        log.info("Server stopped")
    return 0
