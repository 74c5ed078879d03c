#!/usr/bin/env bash
# The main job: installs what is missing, builds the effect and the
# stand-in host, loads libtintora.so into the host and runs the effect's
# life (global set-up, parameters, instance, UI update, about, set-down),
# printing each command's outcome and the effect's log.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
./scripts/setup.sh

build="build/main-job"
echo "=== building the effect and the stand-in host ==="
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTINTORA_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target tintora tintora-host >/dev/null

# The effect logs under LOCALAPPDATA; keep this run's log apart.
export LOCALAPPDATA="$here/out/main-job"
rm -rf "$LOCALAPPDATA"
mkdir -p "$LOCALAPPDATA"

echo "=== the effect's life in the stand-in host (Premiere Pro) ==="
status=0
"$build/host/tintora-host" --library "$build/effect/libtintora.so" --host premiere || status=$?

echo "=== the effect's log ==="
cat "$LOCALAPPDATA"/Orvel/Logs/*.log 2>/dev/null || echo "(nothing logged)"
exit "$status"
