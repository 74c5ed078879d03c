"""The companion server under hostile and heavy load: bump latency and memory.

Starts the server as the effect does (the installation's interpreter, -I -u -c,
production settings) on a free loopback port and measures:

  baseline    resident memory after ordinary 256x256 matches
  trickle     bump latency while 40 connections trickle their headers (cap 32)
  matches     bump latency while 50 clients match at once (each: post, poll at 10 ms)
  largest     bump latency while the largest accepted requests are decoded and run:
              two 2048x2048 RGBA 8-bit images as lists of integers (~50 MB body),
              and two float images as bins filling the 64 MiB body limit
  hostile     every refused case of the hostile-client test tables
  after       resident memory after all of it, against the baseline

Bumps are sent from this process on a new connection every 20 ms (--keep-alive: on
one kept connection, as the effect's client does); the load runs in other processes,
at a lower priority, so that it does not share this one's interpreter lock.

  /usr/bin/python3 bench/companion/hostile_load.py [--seconds 20] [--clients 50] [--keep-alive]
"""
import argparse
import http.client
import multiprocessing
import os
import socket
import sys
import tempfile
import threading
import time

import msgpack
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.normpath(os.path.join(HERE, "..", "..", "tests", "companion"))
sys.path.insert(0, TESTS)

from conftest import free_port, start_server_process, wait_for_port  # noqa: E402
from pictures import scene  # noqa: E402
from quillon_client import Client, match_args  # noqa: E402
from raw_http import answer_of, bump, call_request, exchange, request_bytes  # noqa: E402

BUMP_SPACING = 0.02


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as fh:
        for line in fh:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def cpu_seconds(pid):
    """User and system CPU seconds of a process so far."""
    with open(f"/proc/{pid}/stat") as fh:
        fields = fh.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Phase:
    """Wall time, the server's CPU share and the machine's load over one scenario."""

    def __init__(self, pid):
        self.pid = pid

    def __enter__(self):
        self.wall, self.cpu = time.monotonic(), cpu_seconds(self.pid)
        return self

    def __exit__(self, *_exc):
        self.wall = time.monotonic() - self.wall
        self.cpu = cpu_seconds(self.pid) - self.cpu

    def summary(self):
        return (f"server CPU {100 * self.cpu / self.wall:.0f} % of a core, "
                f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")


class BumpProbe:
    """Bumps every BUMP_SPACING seconds on a fresh connection until stopped; keeps the latencies."""

    keep_alive = False  # True: one kept connection, as the effect's client re-uses its own

    def __init__(self, port):
        self.port = port
        self.latencies = []
        self.failures = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        client = Client(self.port) if self.keep_alive else None
        while not self._stop.is_set():
            try:
                if client is None:
                    self.latencies.append(bump(self.port, timeout=30))
                else:
                    started = time.monotonic()
                    assert client.call_plugin("bump")["result"]["status"] == "ok"
                    self.latencies.append(time.monotonic() - started)
            except (AssertionError, OSError, http.client.HTTPException):
                self.failures += 1
                if client is not None:
                    client.close()
                    client = Client(self.port)
            self._stop.wait(BUMP_SPACING)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *_exc):
        self._stop.set()
        self._thread.join()

    def summary(self):
        ms = 1000.0 * np.asarray(self.latencies or [np.nan])
        p50, p99 = np.percentile(ms, [50, 99])
        return (f"{len(self.latencies)} bumps, p50 {p50:.1f} ms, p99 {p99:.1f} ms, "
                f"max {ms.max():.1f} ms, failed {self.failures}")


def match_client(port, seconds, seed):
    """Matches 256x256 pictures back to back for `seconds`; returns (done, refused).
    A refused match is tried again a second later, as a user would press the button again."""
    client = Client(port)
    ref, style = scene(256, seed), scene(256, seed + 1) ** 1.3
    done = refused = 0
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            value = client.call_plugin("match", match_args(ref, style), timeout=120)
        except (AssertionError, OSError, TimeoutError, http.client.HTTPException):
            refused += 1
            client.close()
            client = Client(port)
            time.sleep(1.0)
            continue
        if "error" in value:
            refused += 1
            time.sleep(1.0)
        else:
            done += 1
    client.close()
    return done, refused


def _client_group(args):
    port, seconds, seeds = args
    results = []
    threads = [threading.Thread(target=lambda s=s: results.append(match_client(port, seconds, s)))
               for s in seeds]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return tuple(map(sum, zip(*results))) if results else (0, 0)


def _lower_priority():
    """The load runs below the server's priority: 50 Python clients polling every 10 ms
    cost far more processor time than the host processes they stand for."""
    os.nice(10)


def run_matches(port, clients, seconds, processes=5):
    groups = [(port, seconds, list(range(i, clients, processes))) for i in range(processes)]
    pool = multiprocessing.Pool(processes, initializer=_lower_priority)
    with pool, BumpProbe(port) as probe:
        counts = pool.map(_client_group, groups)
    done, refused = map(sum, zip(*counts))
    return probe, done, refused


def largest_bodies():
    rng = np.random.default_rng(7)
    side = 2048
    as_lists = match_args(scene(16, 1), scene(16, 2))
    for key in ("ref_image", "style_image"):
        pixels = rng.integers(0, 256, side * side * 4).tolist()
        as_lists["params"][key] = {"QLN_Dict_Type": "Image", "width": side, "height": side,
                                   "channels": 4, "bit_depth": 8, "pixels": pixels}
    samples = (64 << 20) // 8 - 4096  # two float images filling the body limit
    width = samples // (3 * 1400)
    as_bins = match_args(scene(16, 1), scene(16, 2))
    for key in ("ref_image", "style_image"):
        pixels = rng.random(width * 1400 * 3, dtype=np.float32)
        as_bins["params"][key].update(width=width, height=1400, channels=3, rowbytes=width * 12,
                                      pixels=pixels.astype("<f4").tobytes())
    return {"lists": msgpack.packb(call_request("match", as_lists)),
            "bins": msgpack.packb(call_request("match", as_bins))}


def _large_client(args):
    port, body, seconds = args
    deadline = time.monotonic() + seconds
    results = []
    while time.monotonic() < deadline:
        started = time.monotonic()
        status, data = exchange(port, request_bytes(body), timeout=120)
        answer = answer_of(data) if status == 200 else {"error": f"status {status}"}
        if answer.get("status") == "queued":
            client = Client(port)
            while True:
                poll = {"method": "get_result", "for_request_id": answer["request_id"]}
                polled = client.post(poll)
                result = polled.get("result")
                if not (isinstance(result, dict) and result.get("result") == "no_result_found"):
                    break
                time.sleep(0.01)
            answer = polled
            client.close()
        failed = "error" in answer or "error" in (answer.get("result") or {})
        results.append((time.monotonic() - started, failed))
    return results


def run_largest(port, body, seconds, clients=1):
    pool = multiprocessing.Pool(clients, initializer=_lower_priority)
    with pool, BumpProbe(port) as probe:
        runs = sum(pool.map(_large_client, [(port, body, seconds)] * clients), [])
    return probe, runs


def run_trickle(port, connections=40, seconds=5.0):
    head = request_bytes(msgpack.packb(call_request()))
    socks = [socket.create_connection(("127.0.0.1", port)) for _ in range(connections)]
    with BumpProbe(port) as probe:
        deadline, step = time.monotonic() + seconds, 0
        while time.monotonic() < deadline:
            for sock in socks:
                try:
                    sock.send(head[step % 20:step % 20 + 1])
                except OSError:
                    pass
            step += 1
            time.sleep(0.1)
    for sock in socks:
        sock.close()
    return probe


def run_hostile_tables(port):
    import test_hostile
    refused = 0
    for _name, body, _expected in test_hostile.BAD_BODIES:
        refused += exchange(port, request_bytes(body))[0] == 200
    for _name, length in test_hostile.BAD_LENGTHS:
        refused += exchange(port, request_bytes(test_hostile.GOOD_BODY, length=length))[0] == 200
    return refused


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--clients", type=int, default=50)
    parser.add_argument("--keep-alive", action="store_true",
                        help="bump on one kept connection, not a new one each time")
    parser.add_argument("--only", nargs="*", default=["trickle", "matches", "largest", "hostile"],
                        help="scenarios to run (the baseline and final memory are always measured)")
    options = parser.parse_args()
    BumpProbe.keep_alive = options.keep_alive
    port = free_port()
    pid_file = os.path.join(tempfile.mkdtemp(), "server.pid")
    server = start_server_process(port, pid_file, OPENBLAS_NUM_THREADS="1")
    log_tail = []  # the server's log is read as it comes, so that it never blocks on a full pipe
    threading.Thread(target=lambda: [log_tail.append(line) or log_tail.__delitem__(slice(0, -200))
                                     for line in server.stdout], daemon=True).start()
    rows = []
    try:
        wait_for_port(port, server, pid_file, timeout=30)
        client = Client(port)
        for seed in range(12):
            client.call_plugin("match", match_args(scene(256, seed), scene(256, seed + 1) ** 1.2))
        client.close()
        time.sleep(1.0)
        baseline = resident_mb(server.pid)
        rows.append(f"baseline  resident {baseline:.0f} MB after 12 ordinary matches")

        if "trickle" in options.only:
            with Phase(server.pid) as phase:
                probe = run_trickle(port)
            rows.append(f"trickle   40 trickling connections: {probe.summary()}; {phase.summary()}")

        if "matches" in options.only:
            with Phase(server.pid) as phase:
                probe, done, refused = run_matches(port, options.clients, options.seconds)
            rows.append(f"matches   {options.clients} clients, {done} matches, {refused} refused: "
                        f"{probe.summary()}; {phase.summary()}")
            rows.append(f"          resident {resident_mb(server.pid):.0f} MB")

        for name, body in largest_bodies().items() if "largest" in options.only else ():
            for clients in (1, 2):
                with Phase(server.pid) as phase:
                    probe, runs = run_largest(port, body, options.seconds / 2, clients)
                took = ", ".join(f"{t:.1f} s{' (refused)' if failed else ''}" for t, failed in runs)
                rows.append(f"largest   {name} {len(body) / 2**20:.1f} MiB x{clients} [{took}]: "
                            f"{probe.summary()}; {phase.summary()}")
                rows.append(f"          resident {resident_mb(server.pid):.0f} MB")

        if "hostile" in options.only:
            rows.append(f"hostile   {run_hostile_tables(port)} refused cases answered")
        after = resident_mb(server.pid)
        rows.append(f"after     resident {after:.0f} MB, {after - baseline:+.0f} MB to baseline")
        time.sleep(12.0)  # the server gives freed memory back after 10 s without requests
        idle = resident_mb(server.pid)
        rows.append(f"idle      resident {idle:.0f} MB, {idle - baseline:+.0f} MB to baseline")
    finally:
        server.terminate()
        server.wait(20)
        server.stdout.close()
    print("\n".join(rows))


if __name__ == "__main__":
    main()
