#!/usr/bin/env bash
# The main job, in one step on a fresh machine: installs what is missing,
# builds the effect and the stand-in host (Release), makes the inputs from
# Debian's scikit-image sample photograph (a style: the photograph with a
# known warm look; a reference clip: a slow pan across the photograph under
# a drifting light, with sound, encoded with FFmpeg) and matches the clip to
# the style with the effect, the way an editor does it: choose the style
# layer, press Match Here on the first frame (the effect starts the
# companion server itself when it is not running), grade every frame with
# that one LUT at the Intensity, Save LUT, look at the effect panel and the
# comparison. Everything lands in out/main-job/.
#
#   scripts/main-job.sh [--intensity PERCENT] [--bits 8|16|32] [--keep-server]
#   scripts/main-job.sh --build-only     (the build alone; the test command's check)
#
# The companion server runs on after the effect started it (that is its
# design); tintora-host stops it again at the end of the run when the run
# started it, unless --keep-server is given (passed on to the tool).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

intensity=100 bits=8 keep_server=0 build_only=0
while (($#)); do
  case "$1" in
    --intensity) intensity="$2"; shift 2 ;;
    --bits) bits="$2"; shift 2 ;;
    --keep-server) keep_server=1; shift ;;
    --build-only) build_only=1; shift ;;
    *) echo "usage: $0 [--intensity PERCENT] [--bits 8|16|32] [--keep-server] | --build-only" >&2; exit 2 ;;
  esac
done

./scripts/setup.sh

source ./scripts/compiler-cache.sh
build="build/main-job"
echo "=== building the effect and the stand-in host (Release) ==="
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release "${cache[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target tintora tintora-host >/dev/null
if ((build_only)); then exit 0; fi

out="$here/out/main-job"
rm -rf "$out"
mkdir -p "$out"
echo "=== input pictures from scikit-image's samples ==="
/usr/bin/python3 scripts/main-job-pictures.py "$out/pictures"
echo "reference: $out/pictures/reference.png"
echo "style:     $out/pictures/style.png"

# The effect finds the companion through the installation root and logs
# under LOCALAPPDATA; both point into this repository and this run.
export ORVEL_INSTALL_PATH="$here/companion"
export LOCALAPPDATA="$out/log"

echo "=== a clip from the photograph: slow pan, drifting light, a tone (FFmpeg) ==="
scripts/main-job-clip.sh "$out/pictures/reference.png" "$out/pictures/clip.mp4"
echo "reference clip: $out/pictures/clip.mp4"

echo "=== matching (tintora-host match) ==="
status=0
keep=()
((keep_server)) && keep=(--keep-server)
"$build/host/tintora-host" match --reference "$out/pictures/clip.mp4" --style "$out/pictures/style.png" \
  --out "$out/results/graded.mp4" --intensity "$intensity" --bits "$bits" "${keep[@]}" || status=$?

if ((status == 0)) && [ "$intensity" = 100 ]; then
  /usr/bin/python3 scripts/main-job-check.py "$out/results" "$out/pictures" "$out/pictures/clip.mp4" 0 || status=$?
fi

echo
echo "Results:      $out/results   (graded.mp4, clip.cube, panel.png, compare.png)"
echo "Effect log:   $out/log/Orvel/Logs/"
echo "Server log:   ${TMPDIR:-/tmp}/Orvel/Logs/launcher.log"
exit "$status"
