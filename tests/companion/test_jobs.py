"""Finished results are kept for their poll a limited time and count."""
import time

from quillon.jobs import JobBoard
from quillon.registry import PluginFunction
from quillon.settings import Settings


class Clock:
    def __init__(self):
        self.now = 1000.0

    def __call__(self):
        return self.now


def finished_board(count, clock, **settings):
    board = JobBoard(Settings(port=0, pid_file="unused", **settings), clock=clock)
    board.start()
    function = PluginFunction("echo", lambda args, _context: args, queued=True)
    for i in range(count):
        board.submit(f"call-{i}", function, i)
        clock.now += 1.0
    deadline = time.monotonic() + 5
    while board.snapshot(f"call-{count - 1}")[0] != "done" and time.monotonic() < deadline:
        time.sleep(0.005)
    board.stop()
    return board


def test_only_the_newest_results_are_kept():
    board = finished_board(6, Clock(), max_kept_results=4, max_waiting_calls=10)
    kept = [i for i in range(6) if board.snapshot(f"call-{i}") is not None]
    assert kept == [2, 3, 4, 5]
    assert board.snapshot("call-5") == ("done", 100, {"result": 5})


def test_results_expire_after_their_time():
    clock = Clock()
    board = finished_board(2, clock, result_ttl_seconds=30.0)
    assert board.snapshot("call-0") is not None
    clock.now += 31.0
    assert board.snapshot("call-0") is None and board.snapshot("call-1") is None
