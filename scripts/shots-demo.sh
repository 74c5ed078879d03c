#!/usr/bin/env bash
# Many shots to one hero, in one step: builds what the main job builds (the
# effect and the stand-in host, Release), makes six short clips of one scene
# as three cameras with different looks would film it, and a hero picture
# of the scene in the look wanted (scripts/shots-clips.sh), then grades
# every clip to the hero in one run of tintora-host match: each clip its own
# Match Here, .cube and graded clip, a summary table and shots.png (each
# shot's source frame, graded frame and the hero side by side). Everything
# lands in out/shots-demo/.
#
#   scripts/shots-demo.sh [--one-lut] [--keep-server]
#
# --one-lut grades every clip through one LUT (matched on the first clip).
# The companion server the effect starts is stopped at the end when it was
# not running before, unless --keep-server is given.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

one_lut=() keep_server=0
while (($#)); do
  case "$1" in
    --one-lut) one_lut=(--one-lut); shift ;;
    --keep-server) keep_server=1; shift ;;
    *) echo "usage: $0 [--one-lut] [--keep-server]" >&2; exit 2 ;;
  esac
done

./scripts/main-job.sh --build-only   # set-up and the Release build
out="$here/out/shots-demo"
rm -rf "$out"
echo "=== six clips of one scene from three cameras, and the hero (FFmpeg) ==="
scripts/shots-clips.sh "$out/clips" 1280x720 2 2
ls "$out/clips"

export ORVEL_INSTALL_PATH="$here/companion"
export LOCALAPPDATA="$out/log"
port="${TINTORA_COMPANION_PORT:-7007}"
server_was_running=0
if /usr/bin/python3 -c "import socket,sys; s=socket.socket(); s.settimeout(1); sys.exit(s.connect_ex(('127.0.0.1', $port)))"; then
  server_was_running=1
fi

echo "=== grading every clip to the hero (tintora-host match) ==="
status=0
(cd "$out" && "$here/build/main-job/host/tintora-host" match --reference clips/cam*.mp4 --style clips/style.png \
  --out results "${one_lut[@]}") || status=$?

pid_file="${TMPDIR:-/tmp}/Orvel/QUILLON Server $port.pid"
if ((!server_was_running && !keep_server)) && [ -f "$pid_file" ]; then
  kill "$(cat "$pid_file")" 2>/dev/null && echo "Stopped the companion server the effect started (port $port)."
fi
echo
echo "Results: $out/results   (camN_shotK.mp4 and .cube per clip, shots.png)"
exit "$status"
