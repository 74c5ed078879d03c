#!/usr/bin/env bash
# Memory of grading a 2160p clip end to end: a 2-second 3840 x 2160 clip
# (24 fps, H.264, with a tone) is matched to a style picture with
# `tintora-host match` and graded into a new H.264 clip, and the command's
# peak resident memory (/usr/bin/time's maximum RSS, shared libraries
# included) is printed against the target of 600 MB at every depth asked
# for (8 bits by default; 16 and 32 bits render through 16-bit and float
# worlds, band by band like 8 bits).
#
# Usage: bench/workflow/clip_memory.sh [TINTORA_HOST] [BITS...]
# (default: build/workflow-bench/host/tintora-host, built here in Release;
# bits 8). Exits 1 when a peak misses the target.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
tool="${1:-}"
shift || true
depths=("$@")
[ ${#depths[@]} -gt 0 ] || depths=(8)
target_mb=600
source "$here/bench/workflow/build-host.sh"

source "$here/bench/workflow/start-companion.sh"

# The clip: a moving test pattern with film-like grain, coded as a camera
# would (x264's usual settings); the style: a still of another pattern.
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=3840x2160:rate=24,noise=alls=12:allf=t" \
  -f lavfi -i "sine=frequency=330:sample_rate=48000" -t 2 -pix_fmt yuv420p -c:v libx264 -crf 18 -c:a aac \
  "$work/clip.mp4"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "mandelbrot=size=640x360" -frames:v 1 "$work/style.png"

export TINTORA_COMPANION_PORT="$port" ORVEL_INSTALL_PATH="$work/no-installation" LOCALAPPDATA="$work/log"
status=0
for bits in "${depths[@]}"; do
  /usr/bin/time -f '%M %e' -o "$work/peak" "$tool" match --reference "$work/clip.mp4" --style "$work/style.png" \
    --out "$work/graded-$bits/graded.mp4" --bits "$bits" --quiet >"$work/match-$bits.log" ||
    { cat "$work/match-$bits.log"; exit 1; }
  read -r kilobytes seconds <"$work/peak"
  peak_mb=$((kilobytes * 1024 / 1000000))
  verdict="met"
  if [ "$peak_mb" -ge "$target_mb" ]; then verdict="NOT met"; status=1; fi
  verdict=" (target: under $target_mb MB, $verdict)"
  echo "2-second 2160p clip at $bits bits: peak $peak_mb MB resident$verdict, $seconds s"
done
uptime
exit "$status"
