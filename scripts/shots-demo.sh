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
# The companion server the effect starts is stopped at the end (tintora-host
# does it) unless --keep-server is given.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

options=()
while (($#)); do
  case "$1" in
    --one-lut | --keep-server) options+=("$1"); shift ;;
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
echo "=== grading every clip to the hero (tintora-host match) ==="
status=0
(cd "$out" && "$here/build/main-job/host/tintora-host" match --reference clips/cam*.mp4 --style clips/style.png \
  --out results "${options[@]}") || status=$?

echo
echo "Results: $out/results   (camN_shotK.mp4 and .cube per clip, shots.png)"
exit "$status"
