"""Allocator settings for a process that makes many large, short-lived arrays.

A match allocates and frees megabyte-sized numpy temporaries by the hundred.
glibc's malloc hands such blocks back to the system on every free (mmap/trim),
so each new one is paged in again, which costs more than the arithmetic on it
(a factor of two on a whole match, ten on single steps). Raising the mmap and
trim thresholds keeps freed memory in the process for reuse; the peak of one
match (some tens of MB) stays allocated instead. Other C libraries are left alone.
"""
import ctypes
import ctypes.util
import logging
import sys

log = logging.getLogger("quillon.memory")

_M_TRIM_THRESHOLD = -1
_M_MMAP_THRESHOLD = -3
_MMAP_THRESHOLD = 256 << 20  # blocks below this come from the reusable heap
_TRIM_THRESHOLD = 1 << 30  # free memory at the top of the heap kept up to this


def keep_freed_memory():
    """Applies the settings where the C library is glibc; returns whether it did."""
    if not sys.platform.startswith("linux"):
        return False
    try:
        libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6")
        mallopt = libc.mallopt
    except (OSError, AttributeError):
        return False
    mallopt.argtypes = [ctypes.c_int, ctypes.c_int]
    done = bool(mallopt(_M_MMAP_THRESHOLD, _MMAP_THRESHOLD)) and bool(mallopt(_M_TRIM_THRESHOLD, _TRIM_THRESHOLD))
    if not done:
        log.warning("Could not change the allocator thresholds")
    return done
