#!/usr/bin/env bash
# Builds render_bench and runs it side by side with FFmpeg's lut3d and a
# frame copy, printing the throughput ratios. Usage: bench/render/run.sh
# [build folder, default build/bench]. Run it on an otherwise idle machine
# (about ten minutes).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$here/build/bench}"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTINTORA_BUILD_BENCH=ON \
      -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null  # the compile commands serve mca.py
cmake --build "$build" -j2 --target render_bench >/dev/null
/usr/bin/python3 "$here/bench/render/compare.py" --bench "$build/bench/render/render_bench"
