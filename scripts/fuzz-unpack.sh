#!/bin/sh
# Fuzzes the companion client's MessagePack decoder for a bounded time.
#   scripts/fuzz-unpack.sh [seconds]   (default 60)
# Builds build/qln-fuzz with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, seeds a corpus with real messages and runs.
# A single allocation above 256 MB or a run above 10 s counts as a failure.
set -eu
seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/qln-fuzz"
corpus="$build/qln-unpack-corpus"

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTINTORA_FUZZ=ON -DTINTORA_SANITIZE=ON >/dev/null
cmake --build "$build" -j2 --target qln_unpack_fuzzer

mkdir -p "$corpus"
/usr/bin/python3 "$root/tests/qln/support/interop.py" write "$corpus/seed-interop"
/usr/bin/python3 - "$corpus" <<'PY'
import struct, sys, msgpack
corpus = sys.argv[1]
seeds = {
    "seed-request": {"method": "call_plugin", "method_version": 1, "function_name": "match",
                     "args": {"instance_id": "x", "params": {"ref_image": {
                         "QLN_Dict_Type": "Image", "width": 2, "height": 1, "channels": 3,
                         "bit_depth": 16, "pix_aspect_ratio": 1.0, "rowbytes": 24,
                         "downsample": 1.0, "pixels": struct.pack("<6f", 0, .5, 1, .25, .75, 1)}}}},
    "seed-lut": {"result": {"result": {"lut": [i / 7.0 for i in range(24)]}}},
    "seed-queued": {"status": "queued", "error": ""},
}
for name, value in seeds.items():
    with open("%s/%s" % (corpus, name), "wb") as f:
        f.write(msgpack.packb(value, use_bin_type=True))
PY

exec "$build/tests/qln/fuzz/qln_unpack_fuzzer" "$corpus" -max_total_time="$seconds" \
  -rss_limit_mb=2048 -malloc_limit_mb=256 -timeout=10 -close_fd_mask=1 -print_final_stats=1
