"""Socket reads bounded by a deadline for the whole request, not only by silence.

A read time-out alone restarts with every byte, so a client that sends one byte
now and then keeps a connection for ever. The reader here ends each read at the
earlier of the silence limit and the current deadline: while waiting for a
request, the idle limit until its first byte arrives and then the time allowed
for its headers; while a body arrives, a time set from its length.
"""
from __future__ import annotations

import contextlib
import io
import socket
import time
from typing import Callable


class DeadlineReader(io.RawIOBase):
    def __init__(self, sock: socket.socket, silence_seconds: float,
                 clock: Callable[[], float] = time.monotonic) -> None:
        self._sock = sock
        self._silence = silence_seconds
        self._clock = clock
        self._deadline = None
        self._what = ""
        self._after_first_byte = None  # (seconds, what): the deadline from the first byte on

    def readable(self) -> bool:
        return True

    def await_request(self, idle_seconds: float, head_seconds: float) -> None:
        """The next request's first byte within idle_seconds, its headers head_seconds later."""
        self.set_deadline(idle_seconds, "no request arrived")
        what = f"the request headers did not arrive within {head_seconds:g} s"
        self._after_first_byte = (head_seconds, what)

    def set_deadline(self, seconds: float, what: str) -> None:
        self._deadline = self._clock() + seconds
        self._what = what
        self._after_first_byte = None

    def readinto(self, buffer) -> int:
        timeout = self._silence
        if self._deadline is not None:
            left = self._deadline - self._clock()
            if left <= 0:
                raise TimeoutError(self._what)
            timeout = min(timeout, left)
        self._sock.settimeout(timeout)
        try:
            received = self._sock.recv_into(buffer)
        except socket.timeout:
            expired = self._deadline is not None and self._clock() >= self._deadline
            silent = f"nothing received for {self._silence:g} s"
            raise TimeoutError(self._what if expired else silent) from None
        finally:
            with contextlib.suppress(OSError):  # answers are sent with the silence limit
                self._sock.settimeout(self._silence)
        if received and self._after_first_byte is not None:
            self.set_deadline(*self._after_first_byte)
        return received
