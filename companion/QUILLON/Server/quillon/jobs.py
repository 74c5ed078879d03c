"""Running plug-in calls: at once, or queued on one worker thread with kept results.

Every call ends in a value: {"result": <what the function returned>} or
{"error": <text>}. Queued calls wait in order for the single worker (the functions
are CPU-bound, so more workers would only share the same cores); finished values
are kept for their poll a limited time and count, so memory stays bounded however
many calls are never collected; the arguments of unfinished calls (images) are
bounded in bytes.

A call is known by its request id. The same request posted again (a client's
retry after a lost answer) finds its call; a different request under an id that is
already known is refused, so a client never gets the result of other inputs.
"""
from __future__ import annotations

import collections
import enum
import hashlib
import logging
import threading
import time
from typing import Any, Callable, Optional

import msgpack
import numpy as np

from .errors import CallAborted, CallError, RequestError
from .memory import release_freed_memory
from .registry import CallContext, PluginFunction
from .settings import Settings

log = logging.getLogger("quillon.jobs")

class JobState(str, enum.Enum):
    """Where a queued call is. A state is its wire text too (a str): answers
    carry `.value`, and a state compares equal to its text."""

    QUEUED = "queued"
    RUNNING = "running"
    DONE = "done"
    FAILED = "failed"
    ABORTED = "aborted"


FINISHED = frozenset((JobState.DONE, JobState.FAILED, JobState.ABORTED))

# A call's value: {"result": <function output>} or {"error": <text>}.
CallValue = dict[str, Any]


def run_call(function: PluginFunction, args: Any, context: CallContext) -> CallValue:
    """The call's value; every failure of the function becomes an error text."""
    started = time.perf_counter()
    try:
        output = function.run(args, context)
    except CallError as exc:
        log.info("%s: %s", function.name, exc)
        return {"error": str(exc)}
    except Exception as exc:  # the plug-in's own fault: report it, keep serving
        log.exception("%s raised", function.name)
        return {"error": f"{function.name} failed: {type(exc).__name__}: {exc}"}
    log.info("%s finished in %.0f ms", function.name, 1000.0 * (time.perf_counter() - started))
    return {"result": output}


def held_bytes(value: Any) -> int:
    """Bytes of the arrays, byte strings and texts inside prepared arguments."""
    if isinstance(value, np.ndarray):
        return value.nbytes
    if isinstance(value, memoryview):
        return value.nbytes
    if isinstance(value, (bytes, bytearray, str)):
        return len(value)
    if isinstance(value, dict):
        return sum(held_bytes(v) for v in value.values())
    if isinstance(value, (list, tuple)):
        return sum(held_bytes(v) for v in value)
    return 0


def call_fingerprint(function_name: str, args: Any) -> bytes:
    """What tells one call from another: its function and its (prepared) arguments.
    Arrays and byte strings are hashed where they lie, without copies."""
    digest = hashlib.blake2b(digest_size=16)
    _feed(digest, function_name)
    _feed(digest, args)
    return digest.digest()


def _feed(digest, value):
    if isinstance(value, np.ndarray):
        digest.update(b"a%s%r:" % (value.dtype.str.encode(), value.shape))
        digest.update(np.ascontiguousarray(value).data)
    elif isinstance(value, (bytes, bytearray, memoryview)):
        digest.update(b"b%d:" % memoryview(value).nbytes)
        digest.update(value)
    elif isinstance(value, dict):
        digest.update(b"m%d:" % len(value))
        for key, item in value.items():
            _feed(digest, key)
            _feed(digest, item)
    elif isinstance(value, (list, tuple)):
        digest.update(b"l%d:" % len(value))
        for item in value:
            _feed(digest, item)
    else:  # None, booleans, numbers, texts: MessagePack tells them apart
        digest.update(msgpack.packb(value, default=repr))


class Job(CallContext):
    def __init__(self, request_id: str, function: PluginFunction, args: Any, fingerprint: bytes) -> None:
        self.request_id = request_id
        self.function = function
        self.args = args
        self.size = held_bytes(args)
        self.fingerprint = fingerprint
        self.state = JobState.QUEUED
        self.progress = 0
        self.value: Optional[CallValue] = None
        self.finished_at: Optional[float] = None
        self._abort_requested = threading.Event()

    def report_progress(self, fraction: float) -> None:
        self.progress = int(round(100.0 * min(max(float(fraction), 0.0), 1.0)))

    def check_abort(self) -> None:
        if self._abort_requested.is_set():
            raise CallAborted()

    def request_abort(self) -> None:
        self._abort_requested.set()

    def finish(self, value: CallValue, now: float) -> None:
        self.value = value
        if self._abort_requested.is_set() and "error" in value:
            self.state = JobState.ABORTED
        else:
            self.state = JobState.FAILED if "error" in value else JobState.DONE
        if self.state == JobState.DONE:
            self.progress = 100
        self.args = None  # inputs can be large; the value is all that is kept
        self.size = 0
        self.finished_at = now


class JobBoard:
    def __init__(self, settings: Settings, clock: Callable[[], float] = time.monotonic) -> None:
        self._settings = settings
        self._clock = clock
        self._lock = threading.Condition()
        self._jobs: collections.OrderedDict[str, Job] = collections.OrderedDict()  # oldest first
        self._waiting: collections.deque[Job] = collections.deque()
        self._running: Optional[Job] = None
        self._stopping = False
        self._worker = threading.Thread(target=self._work, name="quillon-worker", daemon=True)

    def start(self) -> None:
        self._worker.start()

    def stop(self, timeout: float = 5.0) -> None:
        with self._lock:
            self._stopping = True
            if self._running is not None:
                self._running.request_abort()
            self._lock.notify_all()
        if self._worker.is_alive():
            self._worker.join(timeout)

    def submit(self, request_id: str, function: PluginFunction, args: Any) -> Job:
        """The job for this request id; a repeated post of the same call does not run it twice,
        a different call under a known id is refused with RequestError."""
        fingerprint = call_fingerprint(function.name, args)  # outside the lock: images take a while
        with self._lock:
            self._purge()
            known = self._jobs.get(request_id)
            if known is not None:
                if known.fingerprint != fingerprint:
                    raise RequestError("request_id already used")
                return known
            limit = self._settings.max_waiting_calls
            if len(self._waiting) >= limit:
                raise CallError(f"The server is busy ({limit} calls are waiting); try again in a moment")
            job = Job(request_id, function, args, fingerprint)
            held = sum(j.size for j in self._jobs.values() if j.state not in FINISHED)
            if held and held + job.size > self._settings.max_waiting_bytes:
                raise CallError(f"The server is busy ({held >> 20} MB of images are waiting); "
                                "try again in a moment")
            self._jobs[request_id] = job
            self._waiting.append(job)
            self._lock.notify_all()
            return job

    def snapshot(self, request_id: str) -> Optional[tuple[JobState, int, Optional[CallValue]]]:
        """(state, progress, value) of a call, read consistently; None when unknown or expired."""
        with self._lock:
            self._purge()
            job = self._jobs.get(request_id)
            return None if job is None else (job.state, job.progress, job.value)

    def abort(self, request_id: str) -> Optional[JobState]:
        """Stops a waiting call at once and asks a running one to stop; returns its state or None."""
        with self._lock:
            job = self._jobs.get(request_id)
            if job is None:
                return None
            job.request_abort()
            if job.state == JobState.QUEUED:
                self._waiting.remove(job)
                job.finish({"error": str(CallAborted())}, self._clock())
            return job.state

    def _purge(self):
        now = self._clock()
        finished = [j for j in self._jobs.values() if j.state in FINISHED]
        expired = [j for j in finished if now - j.finished_at > self._settings.result_ttl_seconds]
        excess = len(finished) - len(expired) - self._settings.max_kept_results
        if excess > 0:
            kept = [j for j in finished if j not in expired]
            expired += sorted(kept, key=lambda j: j.finished_at)[:excess]
        for job in expired:
            del self._jobs[job.request_id]

    def _work(self):
        while True:
            with self._lock:
                while not self._waiting and not self._stopping:
                    self._lock.wait()
                if self._stopping:
                    return
                job = self._waiting.popleft()
                job.state = JobState.RUNNING
                self._running = job
            log.info("Running %s for request %s", job.function.name, job.request_id)
            value = run_call(job.function, job.args, job)
            size = job.size
            with self._lock:
                job.finish(value, self._clock())
                self._running = None
            release_freed_memory(size)
