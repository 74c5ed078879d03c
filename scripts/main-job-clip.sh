#!/usr/bin/env bash
# Makes the main job's reference clip from its reference photograph: a slow
# pan across the picture under a light that drifts warmer and brighter, with
# a quiet tone as its sound, encoded with FFmpeg (H.264 and AAC in MP4), so
# that nothing large is kept in git.
#
#   scripts/main-job-clip.sh PHOTOGRAPH OUT.mp4 [SECONDS] [FRAMES_PER_SECOND]
set -euo pipefail
photo="$1" out="$2" seconds="${3:-3}" rate="${4:-24}"
# The photograph is 600x400: a 560x360 window pans 40 pixels right and 20
# down over the clip; brightness and the red-blue balance drift with time.
ffmpeg -hide_banner -loglevel error -y \
  -loop 1 -framerate "$rate" -i "$photo" \
  -f lavfi -i "sine=frequency=330:sample_rate=48000" \
  -filter_complex "[0:v]crop=560:360:x='40*t/$seconds':y='20*t/$seconds',\
eq=eval=frame:brightness='0.05*t/$seconds':gamma_r='1+0.08*t/$seconds':gamma_b='1-0.06*t/$seconds',\
format=yuv420p[v];[1:a]volume=0.1[a]" \
  -map "[v]" -map "[a]" -t "$seconds" -r "$rate" \
  -c:v libx264 -crf 18 -preset medium -c:a aac -b:a 96k -movflags +faststart "$out"
