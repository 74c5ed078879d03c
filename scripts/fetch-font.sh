#!/usr/bin/env bash
# Fetches the card font (Roboto Mono Bold) from the npm registry into
# resources/fonts/, verified by SHA-256. Quiet when it is already there.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dest="$here/resources/fonts/RobotoMono_700Bold.ttf"
sha=92649d819cc4c20480b23a47aaa111769924eb31c66b6ecdcf6f573662558c83
if [ -f "$dest" ] && echo "$sha  $dest" | sha256sum -c --status; then exit 0; fi
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
echo "[setup] fetching font @expo-google-fonts/roboto-mono@0.4.2"
(cd "$tmp" && npm pack --silent @expo-google-fonts/roboto-mono@0.4.2 >/dev/null 2>&1)
tar -xzf "$tmp"/expo-google-fonts-roboto-mono-0.4.2.tgz -C "$tmp" package/700Bold/RobotoMono_700Bold.ttf
if ! echo "$sha  $tmp/package/700Bold/RobotoMono_700Bold.ttf" | sha256sum -c --status; then
  echo "[setup] font checksum mismatch" >&2; exit 1
fi
mkdir -p "$(dirname "$dest")"
cp "$tmp/package/700Bold/RobotoMono_700Bold.ttf" "$dest"
