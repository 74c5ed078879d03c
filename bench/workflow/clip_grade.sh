#!/usr/bin/env bash
# Grading a clip end to end: a 1080p clip of 240 frames (24 fps, H.264) is
# matched to a style picture with `tintora-host match` and graded into a new
# H.264 clip (libx264, CRF 18, preset medium, 4:2:0, audio copied), on one
# and on two cores; beside it FFmpeg's own lut3d filter applies the same
# .cube to the same clip with the same codec settings. Decoding and encoding
# count on both sides.
#
# Prints, for each side and core count, frames per second (wall clock) and
# frames per CPU-second (user + system time of the whole command, which a
# machine shared with other work disturbs far less), and the ratios of ours
# to FFmpeg's. Our side's CPU time includes the whole command (loading the
# effect, Match Here's request, the .cube, panel and compare.png), so it is
# counted against us.
#
# Usage: bench/workflow/clip_grade.sh [TINTORA_HOST] [FRAMES]
# (default: build/workflow-bench/host/tintora-host, built here in Release).
# Run it on an otherwise idle machine.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
tool="${1:-}"
frames="${2:-240}"
source "$here/bench/workflow/build-host.sh"

source "$here/bench/workflow/start-companion.sh"

# The clip: the main job's photograph panned at 1080p, with a tone.
/usr/bin/python3 "$here/scripts/main-job-pictures.py" "$work/pictures" >/dev/null
ffmpeg -hide_banner -loglevel error -y -loop 1 -framerate 24 -i "$work/pictures/reference.png" \
  -f lavfi -i "sine=frequency=330:sample_rate=48000" \
  -filter_complex "[0:v]scale=2112:1408,crop=1920:1080:x='192*n/$frames':y='128*n/$frames',format=yuv420p[v]" \
  -map "[v]" -map 1:a -frames:v "$frames" -shortest -c:v libx264 -crf 18 -c:a aac "$work/clip.mp4"

# Runs a command under /usr/bin/time, its output into the file OUT; prints
# "WALL CPU" in seconds.
timed() {  # OUT COMMAND...
  local out="$1"; shift
  /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" >"$out"
  awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$work/time"
}

# Prints "fps frames-per-CPU-second" of a run that took WALL and CPU seconds.
rates() {
  awk -v n="$frames" -v wall="$1" -v cpu="$2" 'BEGIN { printf "%.2f %.2f\n", n / wall, n / cpu }'
}

export TINTORA_COMPANION_PORT="$port" ORVEL_INSTALL_PATH="$work/no-installation" LOCALAPPDATA="$work/log"
declare -A ours theirs
for cores in 0 0,1; do
  read -r wall cpu < <(timed "$work/ours-$cores.log" taskset -c "$cores" "$tool" match \
    --reference "$work/clip.mp4" --style "$work/pictures/style.png" --out "$work/ours-$cores/graded.mp4" --quiet)
  ours[$cores]="$(rates "$wall" "$cpu")"
  loop="$(sed -n 's/.* frame(s) in .* (\(.*\) fps)/\1/p' "$work/ours-$cores.log")"
  read -r fps per_cpu <<<"${ours[$cores]}"
  echo "tintora-host match, cores $cores: $fps fps, $per_cpu frames per CPU-second" \
       "(whole command, wall ${wall} s, CPU ${cpu} s; the grading loop alone: $loop fps)"
done
cube="$(ls "$work"/ours-0/*.cube)"
for cores in 0 0,1; do
  read -r wall cpu < <(timed /dev/null taskset -c "$cores" ffmpeg -hide_banner -loglevel error -y -i "$work/clip.mp4" \
    -vf "lut3d=file=$cube" -c:v libx264 -crf 18 -preset medium -pix_fmt yuv420p -c:a copy "$work/ffmpeg-$cores.mp4")
  theirs[$cores]="$(rates "$wall" "$cpu")"
  read -r fps per_cpu <<<"${theirs[$cores]}"
  echo "ffmpeg lut3d, cores $cores: $fps fps, $per_cpu frames per CPU-second (wall ${wall} s, CPU ${cpu} s)"
done
for cores in 0 0,1; do
  read -r our_fps our_cpu <<<"${ours[$cores]}"
  read -r their_fps their_cpu <<<"${theirs[$cores]}"
  awk -v c="$cores" -v a="$our_fps" -v b="$their_fps" -v x="$our_cpu" -v y="$their_cpu" \
    'BEGIN { printf "ours / ffmpeg, cores %s: %.2f x frames per second, %.2f x frames per CPU-second\n", c, a / b, x / y }'
done
uptime
