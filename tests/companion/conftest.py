import contextlib
import logging
import os
import socket
import subprocess
import sys
import threading
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
INSTALL_ROOT = os.path.normpath(os.path.join(HERE, "..", "..", "companion"))
SERVER_FOLDER = os.path.join(INSTALL_ROOT, "QUILLON", "Server")
SERVER_EXECUTABLE = os.path.join(INSTALL_ROOT, "RenderEngine", "QUILLON Server")
if SERVER_FOLDER not in sys.path:
    sys.path.insert(0, SERVER_FOLDER)

from quillon.http_front import ApiServer  # noqa: E402

# In-process servers log through pytest's capture rather than the last-resort stderr handler.
logging.getLogger("quillon").addHandler(logging.NullHandler())
from quillon.jobs import JobBoard  # noqa: E402
from quillon.protocol import Dispatcher  # noqa: E402
from quillon.settings import Settings  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def launch_code(server_folder=SERVER_FOLDER):
    """The Python code the effect passes with -c (the folder escaped as a Python literal)."""
    return f"import sys;sys.path.append({server_folder!r});from launcher import launcher;launcher()"


def start_server_process(port, pid_file, **extra_env):
    """Starts the server as the effect does: the installation's executable with -I -u -c."""
    env = dict(os.environ, QUILLON_PORT=str(port), QUILLON_PID_FILE=str(pid_file), PYTHONUNBUFFERED="1",
               **extra_env)
    return subprocess.Popen([SERVER_EXECUTABLE, "-I", "-u", "-c", launch_code()], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=SERVER_FOLDER)


def wait_for_port(port, process=None, pid_file=None, timeout=10.0):
    """Waits until the server listens (and, given pid_file, has written it: its stop signals are set)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process is not None and process.poll() is not None:
            raise AssertionError(f"server exited with {process.returncode}: {process.stdout.read().decode()}")
        if pid_file is None or os.path.exists(pid_file):
            with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        time.sleep(0.02)
    raise AssertionError(f"nothing listens on port {port}")


@contextlib.contextmanager
def in_process_server(registry, **settings):
    """The real HTTP front and dispatcher on a free port, serving the given registry."""
    settings = Settings(port=0, pid_file="unused", **settings)
    board = JobBoard(settings)
    server = ApiServer(settings, Dispatcher(registry, board), "127.0.0.1")
    server.server_bind()
    server.server_activate()
    board.start()
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
    thread.start()
    try:
        yield server.server_address[1], board
    finally:
        server.shutdown()
        board.stop()
        server.server_close()
        thread.join(5)


@pytest.fixture
def port():
    return free_port()
