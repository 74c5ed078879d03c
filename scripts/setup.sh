#!/usr/bin/env bash
# Installs everything Tintora needs on a fresh Debian 12 machine.
# Idempotent: when everything is present it prints nothing and exits 0.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Debian packages, by concern. Versions are Debian's own.
packages=(
  # build and tests
  build-essential cmake pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev binutils ccache
  # the layout every C++ file is checked against (.clang-format)
  clang-format
  # companion client: MessagePack and HTTP
  libmsgpack-cxx-dev libcurl4-openssl-dev
  # diagnostics: analytics JSON and hashing
  nlohmann-json3-dev libssl-dev
  # rendering: font rasteriser; vector kernels chosen by the processor's features
  libstb-dev libhwy-dev
  # stand-in host: panel drawing, image files (and oiiotool for the tests)
  libcairo2-dev libopenimageio-dev openimageio-tools
  # stand-in host: video clips in and out
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  # tintora-host's command line
  libcli11-dev
  # tools the exported .cube is read back with in the tests
  libopencolorio-dev melt
  # companion service (Debian's Python only)
  python3-numpy python3-scipy python3-msgpack python3-pytest python3-skimage python3-pil
  # photographs: fitting the match's natural-picture prior, and its validation set
  lomiri-wallpapers-16.04 lomiri-wallpapers-20.04 mate-backgrounds plasma-workspace-wallpapers
  # reference peer for tests and benchmarks (npm comes with Node.js)
  ffmpeg
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "[setup] installing: ${missing[*]}"
  sudo_cmd=""; [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq >/dev/null
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

command -v npm >/dev/null || { echo "[setup] npm (Node.js) is required to fetch the font" >&2; exit 1; }
"$here/scripts/fetch-font.sh"
