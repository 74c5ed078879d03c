#!/usr/bin/env bash
# Many shots to one hero, side by side with FFmpeg. Makes 3 x SHOTS_PER_CAMERA
# two-second 1080p H.264 clips of one scene as three cameras with different
# looks would film it (pans, drifting light; scripts/shots-clips.sh), grades
# them all to one style picture in one run of tintora-host match (Release, the
# main job's build) with the real companion already running, then applies
# the .cube files it wrote one by one with FFmpeg's lut3d filter, with the
# encoder settings tintora-host uses (libx264, crf 18, preset medium, 4:2:0,
# BT.709 tags). Prints both times and their ratio (target: at most 1.3), how
# many shots came closer to the style, and the start-up of tintora-host
# (bench/host/startup.sh: `--help` in at most 150 ms).
#
#   bench/shots/run.sh [SHOTS_PER_CAMERA (3)] [REPEATS of --help (20)] [BUILD_FOLDER]
#
# BUILD_FOLDER: a build of tintora and tintora-host to measure instead of
# the main job's (which this script builds).
#
# Run it on an otherwise idle machine.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
per_camera="${1:-3}" repeats="${2:-20}" build="${3:-}"
if [ -z "$build" ]; then
  "$here/scripts/main-job.sh" --build-only
  build="$here/build/main-job"
fi
host="$(cd "$build" && pwd)/host/tintora-host"

source "$here/bench/workflow/start-companion.sh"   # work, port
clips="$work/clips"
echo "=== $((3 * per_camera)) clips, 2 s of 1920 x 1080 at 24 fps (H.264) ==="
"$here/scripts/shots-clips.sh" "$clips" 1920x1080 "$per_camera" 2
# The effect talks to the server started above and never starts one itself.
export TINTORA_COMPANION_PORT="$port" ORVEL_INSTALL_PATH="$work/no-installation" LOCALAPPDATA="$work/log"
# The server loads its match plug-in at the first request: done once here,
# as a server that runs already has.
"$host" match --reference "$clips/style.png" --style "$clips/style.png" --out "$work/warm-up" --quiet >/dev/null

now() { date +%s.%N; }
echo "=== tintora-host match, every clip to the style in one run ==="
start=$(now)
(cd "$clips" && "$host" match --reference cam*.mp4 --style style.png --out "$work/graded" --quiet \
  >"$work/match.log") || { cat "$work/match.log"; exit 1; }
ours=$(/usr/bin/python3 -c "print($(now) - $start)")
sed -n '/==> Summary/,$p' "$work/match.log"

echo "=== FFmpeg, each clip through its .cube (lut3d) one by one ==="
mkdir -p "$work/ffmpeg"
start=$(now)
for clip in "$clips"/cam*.mp4; do
  name="$(basename "$clip" .mp4)"
  ffmpeg -hide_banner -loglevel error -y -i "$clip" -vf "lut3d=file=$work/graded/$name.cube" \
    -c:v libx264 -crf 18 -preset medium -pix_fmt yuv420p \
    -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv -c:a copy "$work/ffmpeg/$name.mp4"
done
theirs=$(/usr/bin/python3 -c "print($(now) - $start)")

/usr/bin/python3 - "$ours" "$theirs" "$work/match.log" <<'PY'
import re, sys
ours, theirs, log = float(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
rows = re.findall(r"^(\S+)\s+\d+\s+\d+\s+([\d.]+) -> ([\d.]+)", open(log).read(), re.M)
closer = sum(float(after) < float(before) for _, before, after in rows)
print(f"tintora-host match (all clips, one run): {ours:.2f} s")
print(f"FFmpeg lut3d, clip by clip:              {theirs:.2f} s")
print(f"ratio: {ours / theirs:.2f} (target <= 1.3)")
print(f"shots closer to the style after the grade: {closer} of {len(rows)}")
PY

"$here/bench/host/startup.sh" "$repeats" "$build"
