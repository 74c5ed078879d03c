"""Benchmark adapter: the companion's match algorithm as match(ref, style) -> LUT.

From the benchmark folder:
  /usr/bin/python3 run_eval.py --set dev --py <repo>/bench/companion/match_adapter.py:match \
      --name quillon --out /tmp/quillon-bench
  /usr/bin/python3 time_matches.py --py <repo>/bench/companion/match_adapter.py:match
"""
import os
import sys

SERVER_FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "companion", "QUILLON", "Server")
sys.path.insert(0, os.path.normpath(SERVER_FOLDER))

from quillon.memory import keep_freed_memory  # noqa: E402
from quillon_plugins.match.matcher import match_look  # noqa: E402

# The server process runs with these allocator settings (see quillon/memory.py);
# measure the match as it runs there.
keep_freed_memory()


def match(ref, style):
    """(32, 32, 32, 3) LUT indexed [b][g][r] for 256x256x3 float inputs."""
    return match_look(ref, style).lut
