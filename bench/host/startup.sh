#!/usr/bin/env bash
# Start-up of tintora-host: the median and best of REPEATS runs of
# `tintora-host --help` and `tintora-host match --help` (target: a median
# of at most 150 ms), of a command that loads the commands module and stops
# at once (info of a missing project: what every command adds before its
# work), and the shared libraries the program and its commands module need.
#
#   bench/host/startup.sh [REPEATS (20)] [BUILD_FOLDER]
#
# BUILD_FOLDER: a build of tintora-host to measure instead of the main job's
# Release build (which this script builds).
#
# Run it on an otherwise idle machine.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
repeats="${1:-20}" build="${2:-}"
if [ -z "$build" ]; then
  "$here/scripts/main-job.sh" --build-only
  build="$here/build/main-job"
fi
host="$(cd "$build" && pwd)/host/tintora-host"
module="$(dirname "$host")/libtintora_host_commands.so"

echo "=== shared libraries: tintora-host $(ldd "$host" | wc -l), its commands module $(ldd "$module" | wc -l) ==="
ldd "$host" | awk '{ print "  " $1 }'

echo "=== start-up, $repeats runs each ==="
/usr/bin/python3 - "$host" "$repeats" <<'PY'
import os, statistics, subprocess, sys, time
host, repeats = sys.argv[1], int(sys.argv[2])
runs = [
    (["--help"], 150),
    (["match", "--help"], 150),
    (["info", os.path.join(os.path.dirname(host), "no-such-project.tntproj")], None),
]
for arguments, target in runs:
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        subprocess.run([host, *arguments], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append((time.perf_counter() - start) * 1000)
    median = statistics.median(times)
    verdict = "" if target is None else f" (target <= {target} ms: {'met' if median <= target else 'NOT met'})"
    shown = " ".join(os.path.basename(a) for a in arguments)
    print(f"tintora-host {shown}: median {median:.0f} ms, best {min(times):.0f} ms{verdict}")
PY
