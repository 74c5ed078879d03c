#!/usr/bin/env bash
# Makes a set of shots of one scene as three "cameras" would film it, and
# the hero look to grade them to, from a photograph Debian packages
# (lomiri-wallpapers-16.04: mountains, sky, grass and a path), with FFmpeg:
# nothing large is kept in git.
#
#   scripts/shots-clips.sh FOLDER [WIDTHxHEIGHT] [SHOTS_PER_CAMERA] [SECONDS]
#
# Each camera has a look of its own (cam1 cool and flat, cam2 warm and
# contrasty, cam3 green and dark: FFmpeg's eq, colorbalance and curves);
# each shot pans across its own window of the scene while the light drifts
# (brightness and the red-blue balance change over the shot). H.264 (crf 18)
# in MP4, 24 frames per second. Writes FOLDER/camN_shotK.mp4 and
# FOLDER/style.png: the whole scene in the hero look.
set -euo pipefail
folder="$1" size="${2:-1920x1080}" per_camera="${3:-3}" seconds="${4:-2}"
width="${size%x*}" height="${size#*x}"
photo=/usr/share/backgrounds/picosdeeuropa_by_Aitzol_Berasategi.jpg   # 3264 x 2448
[ -f "$photo" ] || { echo "missing $photo: run scripts/setup.sh (lomiri-wallpapers-16.04)" >&2; exit 1; }
mkdir -p "$folder"

looks=(
  "eq=contrast=0.8:saturation=0.75,colorbalance=bs=0.2:bm=0.15:rs=-0.1:rm=-0.08"
  "eq=contrast=1.25:saturation=1.3,colorbalance=rs=0.2:rm=0.15:bm=-0.12:bh=-0.1"
  "eq=brightness=-0.05:gamma_g=1.15:saturation=0.9,curves=preset=darker"
)
# The scene, once: the photograph cut to 16:9 and scaled so that a window
# of the output size can pan across it.
scene_width=$((width * 4 / 3)) scene_height=$((height * 4 / 3))
scene="$folder/.scene.png"
ffmpeg -hide_banner -loglevel error -y -i "$photo" -vf "crop=iw:iw*9/16,scale=$scene_width:$scene_height" "$scene"
for camera in 1 2 3; do
  for shot in $(seq "$per_camera"); do
    # Each shot starts in another corner and pans a quarter of the free room.
    room_x=$((scene_width - width)) room_y=$((scene_height - height))
    start_x=$(((shot * 37 + camera * 53) % 100 * room_x * 3 / 400))
    start_y=$(((shot * 61 + camera * 29) % 100 * room_y * 3 / 400))
    ffmpeg -hide_banner -loglevel error -y -loop 1 -framerate 24 -i "$scene" \
      -filter_complex "[0:v]crop=$width:$height:x='$start_x+$room_x/4*t/$seconds':y='$start_y+$room_y/4*t/$seconds',\
${looks[camera - 1]},\
eq=eval=frame:brightness='0.04*t/$seconds':gamma_r='1+0.05*t/$seconds':gamma_b='1-0.04*t/$seconds',\
format=yuv420p[v]" \
      -map "[v]" -t "$seconds" -r 24 -c:v libx264 -crf 18 -preset medium \
      -colorspace bt709 -color_primaries bt709 -color_trc bt709 -movflags +faststart \
      "$folder/cam${camera}_shot${shot}.mp4"
  done
done
# The hero: the whole scene, graded warm with lifted blacks and teal shadows.
ffmpeg -hide_banner -loglevel error -y -i "$scene" \
  -vf "scale=$width:$height,curves=r='0/0.06 0.5/0.56 1/0.98':g='0/0.04 0.5/0.5 1/0.95':b='0/0.1 0.5/0.44 1/0.86',\
eq=saturation=1.1" -frames:v 1 "$folder/style.png"
rm -f "$scene"
