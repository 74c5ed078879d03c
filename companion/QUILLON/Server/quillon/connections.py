"""The open connections: a cap on their number that leaves room for new clients.

A connection waits for a request (idle between requests, or receiving the
request's headers), receives a body, or is served (its request decoded, run and
answered). When every place is taken, a new client is not turned away while
others merely wait: the connection that has waited longest for its request is
closed to make room, and failing one, a connection whose body has been arriving
for longer than a client on this machine needs (a slow sender); among them, one
whose next bytes already wait unread is passed over while there are others.
Connections being served are never closed for room. So clients that open many connections and send
nothing, or one byte at a time, cannot lock others out.
"""
from __future__ import annotations

import enum
import logging
import select
import socket
import threading
import time
from typing import Any, Callable, Optional

log = logging.getLogger("quillon.connections")


class Phase(enum.Enum):
    WAITING = "waiting for a request"
    BODY = "receiving a body"
    SERVING = "being served"


class ClosedForRoom(ConnectionAbortedError):
    """The connection was closed to make room for a new client."""


class Connection:
    def __init__(self, sock: socket.socket, peer: Any, now: float) -> None:
        self.sock = sock
        self.peer = peer
        self.phase = Phase.WAITING
        self.since = now
        self.closed_for_room = False


class ConnectionTable:
    def __init__(self, capacity: int, slow_body_seconds: float,
                 clock: Callable[[], float] = time.monotonic) -> None:
        self._capacity = capacity
        self._slow_body_seconds = slow_body_seconds
        self._clock = clock
        self._lock = threading.Lock()
        self._open: dict[socket.socket, Connection] = {}

    def admit(self, sock: socket.socket, peer: Any) -> Optional[Connection]:
        """The new connection's entry; None when every place is held by one being served."""
        with self._lock:
            now = self._clock()
            victim = None
            if len(self._open) >= self._capacity:
                victim = self._victim(now)
                if victim is None:
                    return None
                # Closed under the lock: the victim cannot move on to being served meanwhile.
                del self._open[victim.sock]
                victim.closed_for_room = True
                close_for_room(victim.sock)
            connection = self._open[sock] = Connection(sock, peer, now)
        if victim is not None:
            log.info("All %d connections taken; closed one from %s (%s for %.1f s) "
                     "for a new client", self._capacity, victim.peer, victim.phase.value,
                     now - victim.since)
        return connection

    def of(self, sock: socket.socket) -> Optional[Connection]:
        with self._lock:
            return self._open.get(sock)

    def enter(self, connection: Connection, phase: Phase) -> None:
        """Moves the connection on; ClosedForRoom when it was closed meanwhile (send nothing)."""
        with self._lock:
            if connection.closed_for_room:
                raise ClosedForRoom("closed to make room for a new client")
            connection.phase = phase
            connection.since = self._clock()

    def leave(self, sock: socket.socket) -> None:
        with self._lock:
            self._open.pop(sock, None)

    def _victim(self, now):
        waiting = [c for c in self._open.values() if c.phase is Phase.WAITING]
        if not waiting:
            waiting = [c for c in self._open.values()
                       if c.phase is Phase.BODY and now - c.since > self._slow_body_seconds]
        waiting.sort(key=lambda c: c.since)
        talking = _with_unread_bytes(waiting)
        # A connection whose request lies unread is about to be served (its thread has not
        # got to it yet); the oldest of the others goes first.
        quiet = [c for c in waiting if c not in talking]
        return (quiet or waiting or [None])[0]


def _with_unread_bytes(connections):
    if not connections:
        return []
    try:
        readable = set(select.select([c.sock for c in connections], [], [], 0)[0])
    except (OSError, ValueError):  # a socket closed meanwhile
        return []
    return [c for c in connections if c.sock in readable]


def close_for_room(sock: socket.socket) -> None:
    """Ends the connection under its thread's feet: its blocked read returns at once."""
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass  # already gone
