#!/usr/bin/env bash
# Grading a clip end to end: a 1080p clip of 240 frames (24 fps, H.264) is
# matched to a style picture with `tintora-host match` and graded into a new
# H.264 clip (libx264, CRF 18, preset medium, 4:2:0, audio copied), on one
# and on two cores; beside it FFmpeg's own lut3d filter applies the same
# .cube to the same clip with the same codec settings. Decoding and encoding
# count on both sides. Prints frames per second of each.
#
# Usage: bench/workflow/clip_grade.sh [TINTORA_HOST] [FRAMES]
# (default: build/workflow-bench/host/tintora-host, built here in Release).
# Run it on an otherwise idle machine.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$here/build/workflow-bench"
tool="${1:-}"
frames="${2:-240}"
if [ -z "$tool" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j2 --target tintora tintora-host >/dev/null
  tool="$build/host/tintora-host"
fi

source "$here/bench/workflow/start-companion.sh"

# The clip: the main job's photograph panned at 1080p, with a tone.
/usr/bin/python3 "$here/scripts/main-job-pictures.py" "$work/pictures" >/dev/null
ffmpeg -hide_banner -loglevel error -y -loop 1 -framerate 24 -i "$work/pictures/reference.png" \
  -f lavfi -i "sine=frequency=330:sample_rate=48000" \
  -filter_complex "[0:v]scale=2112:1408,crop=1920:1080:x='192*n/$frames':y='128*n/$frames',format=yuv420p[v]" \
  -map "[v]" -map 1:a -frames:v "$frames" -shortest -c:v libx264 -crf 18 -c:a aac "$work/clip.mp4"

export TINTORA_COMPANION_PORT="$port" ORVEL_INSTALL_PATH="$work/no-installation" LOCALAPPDATA="$work/log"
for cores in 0 0,1; do
  taskset -c "$cores" "$tool" match --reference "$work/clip.mp4" --style "$work/pictures/style.png" \
    --out "$work/ours-$cores/graded.mp4" --quiet >"$work/ours-$cores.log"
  fps="$(sed -n 's/.* frame(s) in .* (\(.*\) fps)/\1/p' "$work/ours-$cores.log")"
  echo "tintora-host match, cores $cores: $fps fps (decode, grade, encode)"
done
cube="$(ls "$work"/ours-0/*.cube)"
for cores in 0 0,1; do
  start="$(date +%s.%N)"
  taskset -c "$cores" ffmpeg -hide_banner -loglevel error -y -i "$work/clip.mp4" -vf "lut3d=file=$cube" \
    -c:v libx264 -crf 18 -preset medium -pix_fmt yuv420p -c:a copy "$work/ffmpeg-$cores.mp4"
  end="$(date +%s.%N)"
  echo "ffmpeg lut3d, cores $cores: $(/usr/bin/python3 -c "print(f'{$frames / ($end - $start):.1f}')") fps"
done
