"""Allocator settings for a process that makes many large, short-lived arrays.

A match allocates and frees megabyte-sized numpy temporaries by the hundred.
glibc's malloc hands such blocks back to the system on every free (mmap/trim),
so each new one is paged in again, which costs more than the arithmetic on it
(a factor of two on a whole match, ten on single steps). Raising the mmap and
trim thresholds keeps freed memory in the process for reuse; the peak of one
match (some tens of MB) stays allocated instead. Other C libraries are left alone.

An unusually large request (a big image, a long list of numbers) would leave its
hundreds of megabytes with the process that way, so after one the freed memory is
handed back explicitly; so it is after a burst of requests, once the server has
been idle for a while.
"""
from __future__ import annotations

import ctypes
import ctypes.util
import logging
import sys
import time
from typing import Callable

log = logging.getLogger("quillon.memory")

_M_TRIM_THRESHOLD = -1
_M_MMAP_THRESHOLD = -3
_M_ARENA_MAX = -8
_MMAP_THRESHOLD = 256 << 20  # blocks below this come from the reusable heap
_TRIM_THRESHOLD = 1 << 30  # free memory at the top of the heap kept up to this
LARGE_BYTES = 16 << 20  # requests and arguments from this size on are followed by a release


def _glibc():
    if not sys.platform.startswith("linux"):
        return None
    try:
        return ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6")
    except OSError:
        return None


def keep_freed_memory() -> bool:
    """Applies the settings where the C library is glibc; returns whether it did."""
    try:
        mallopt = _glibc().mallopt
    except AttributeError:  # not glibc
        return False
    mallopt.argtypes = [ctypes.c_int, ctypes.c_int]
    # One arena for all threads: a trim gives back the free top of the main arena only, so
    # memory freed in a thread's own arena would stay with the process (the interpreter
    # lock serialises most allocations anyway).
    settings = ((_M_MMAP_THRESHOLD, _MMAP_THRESHOLD), (_M_TRIM_THRESHOLD, _TRIM_THRESHOLD),
                (_M_ARENA_MAX, 1))
    done = all(mallopt(option, value) for option, value in settings)
    if not done:
        log.warning("Could not change the allocator thresholds")
    return done


def _trim():
    try:
        trim = _glibc().malloc_trim
    except AttributeError:
        return False
    trim.argtypes = [ctypes.c_size_t]
    return bool(trim(0))


def release_freed_memory(size: int) -> bool:
    """After handling `size` bytes: gives freed memory back to the system when that was large."""
    return size >= LARGE_BYTES and _trim()


class IdleRelease:
    """Gives freed memory back once the server has been idle for idle_seconds after being busy."""

    def __init__(self, idle_seconds: float = 10.0, clock: Callable[[], float] = time.monotonic) -> None:
        self._idle_seconds = idle_seconds
        self._clock = clock
        self._last_activity = clock()
        self._busy_since_release = False

    def note_activity(self) -> None:
        self._last_activity = self._clock()
        self._busy_since_release = True

    def tick(self) -> None:
        if self._busy_since_release and self._clock() - self._last_activity >= self._idle_seconds:
            self._busy_since_release = False
            _trim()
