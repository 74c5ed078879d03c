"""Bytes of request bodies held and decoded at once, up to a limit.

Decoding turns a body into objects several times its size, so the server takes on
only so many large bodies at a time; a request beyond that is answered "busy" at
once instead of waiting, and the client tries again. Small bodies (a bump, a
poll) do not count: the connection cap already bounds them.
"""
from __future__ import annotations

import threading


class ByteBudget:
    def __init__(self, limit: int, small: int) -> None:
        self._limit = limit
        self._small = small
        self._used = 0
        self._lock = threading.Lock()

    def counts(self, size: int) -> bool:
        return size > self._small

    def fits(self, size: int) -> bool:
        """Whether `size` bytes would be let through now (without taking them)."""
        with self._lock:
            return not self.counts(size) or self._used + size <= self._limit

    def try_take(self, size: int) -> bool:
        """True when `size` bytes fit (then give() them back), False when the budget is spent."""
        if not self.counts(size):
            return True
        with self._lock:
            if self._used + size > self._limit:
                return False
            self._used += size
            return True

    def give(self, size: int) -> None:
        if self.counts(size):
            with self._lock:
                self._used -= size
