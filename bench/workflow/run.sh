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

work="$(mktemp -d)"
port="$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
/usr/bin/python3 "$here/companion/QUILLON/Server/launcher.py" --port "$port" --pid-file "$work/server.pid" \
  >"$work/server.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do
  /usr/bin/python3 -c "import socket,sys; s=socket.socket(); sys.exit(s.connect_ex(('127.0.0.1', $port)))" && break
  sleep 0.1
done

# The effect must never start a server of its own here.
TINTORA_COMPANION_PORT="$port" ORVEL_INSTALL_PATH="$work/no-installation" LOCALAPPDATA="$work/log" \
  "$build/bench/workflow/match_here_bench" "$repeats" "$work/server.log"
