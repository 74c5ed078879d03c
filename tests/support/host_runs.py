"""Runs of the real tintora-host against the fake companion, for the host's
Python test tables: the fake in a process of its own, an installation whose
server starts and ends at once (a launch succeeds and nothing but the fake
ever listens), and small pictures written without any image library.
"""
import os
import struct
import subprocess
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE = os.path.join(HERE, "fake_companion.py")


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def write_png_rows(path, width, height, rows):
    """An 8-bit RGB PNG of the compressed rows (each a filter byte and its samples)."""
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", rows) + png_chunk(b"IEND", b""))
    return path


def write_png(path, width, height, pixel):
    """An 8-bit RGB PNG whose pixel (x, y) is pixel(x, y)."""
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))
    return write_png_rows(path, width, height, zlib.compress(rows))


def write_flat_png(path, width, height, colour=(150, 100, 70)):
    """An 8-bit RGB PNG of one colour, compressed row by row (a 16384x16384 one takes 3.5 MB, in about a second)."""
    row = b"\x00" + bytes(colour) * width
    packer = zlib.compressobj(1)
    return write_png_rows(path, width, height, b"".join(packer.compress(row) for _ in range(height)) + packer.flush())


def make_installation(folder):
    """An installation in `folder` whose server process exits at once."""
    for sub in ("QUILLON/Server", "RenderEngine", "log"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    server = os.path.join(folder, "RenderEngine", "QUILLON Server")
    with open(server, "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(server, 0o755)
    return dict(os.environ, ORVEL_INSTALL_PATH=folder, TMPDIR=folder, LOCALAPPDATA=os.path.join(folder, "log"))


class Fake:
    """The fake companion answering every request with `answer`."""

    def __init__(self, answer, folder, attempts=2):
        # The fake writes through its own handle and the test reads through
        # another, so that reading never moves the offset the fake writes at.
        self.output_path = os.path.join(folder, "companion.out")
        self.output = open(self.output_path, "w")
        self.port = None
        # A fake that ends before it listens is started once more, and what it
        # printed is kept for the failure: a test fake's hiccup should say
        # what happened rather than fail every case of a table unexplained.
        for _ in range(attempts):
            self.process = subprocess.Popen(
                ["/usr/bin/python3", FAKE, "--journal", os.path.join(folder, "journal"),
                 "--answers", "match", "--answer", answer],
                stdout=self.output, stderr=subprocess.STDOUT)
            self.port = self._wait_for_port(deadline=time.monotonic() + 60)
            if self.port is not None:
                return
            printed = self._printed()
            self.process.kill()
            self.process.wait()
        self.output.close()
        raise RuntimeError("the fake companion did not start (exit status %s): %s"
                           % (self.process.returncode, printed[-2000:] or "it printed nothing"))

    def _printed(self):
        with open(self.output_path, errors="replace") as printed:
            return printed.read()

    def _wait_for_port(self, deadline):
        """The port from the fake's "PORT n" line; None when it ended or the deadline passed first."""
        while time.monotonic() < deadline:
            for line in self._printed().splitlines():
                words = line.split()
                if len(words) == 2 and words[0] == "PORT":
                    return words[1]
            if self.process.poll() is not None:
                return None
            time.sleep(0.02)
        return None

    def stop(self):
        self.process.kill()
        self.process.wait()
        self.output.close()


def run_against_fake(argv, env, folder, answer, memory=None, timeout=120):
    """Runs argv (under an address-space limit of `memory` bytes when given) while the fake
    companion answers with `answer`; the finished process and how many seconds it took."""
    if memory:
        argv = ["prlimit", "--as=%d" % memory, "--"] + argv
    fake = Fake(answer, folder)
    try:
        env = dict(env, TINTORA_COMPANION_PORT=fake.port)
        started = time.monotonic()
        run = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                             timeout=timeout)
        return run, time.monotonic() - started
    finally:
        fake.stop()
