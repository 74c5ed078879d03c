#!/usr/bin/env bash
# Builds match_here_bench (Release) and runs it against the real companion
# server, started here on a free loopback port and stopped afterwards.
# Usage: bench/workflow/run.sh [REPEATS] [build folder, default build/workflow-bench]
# Run it on an otherwise idle machine.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
repeats="${1:-10}"
build="${2:-$here/build/workflow-bench}"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTINTORA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target match_here_bench >/dev/null

source "$here/bench/workflow/start-companion.sh"

# The effect must never start a server of its own here.
TINTORA_COMPANION_PORT="$port" ORVEL_INSTALL_PATH="$work/no-installation" LOCALAPPDATA="$work/log" \
  "$build/bench/workflow/match_here_bench" "$repeats" "$work/server.log"
