#!/usr/bin/python3
"""Runs render_bench and FFmpeg's lut3d filter on the same table and frames
and prints our throughput as ratios to lut3d and to a plain copy.

lut3d's own cost is the time of `ffmpeg ... -vf lut3d=...` minus the time of
the same pipeline with `-vf null`, per frame (best of several runs each)."""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

DEPTHS = [(8, "argb"), (16, "rgba64le"), (32, "gbrapf32le")]
HEIGHTS = [1080, 2160]
FRAMES = {1080: 24, 2160: 6}


def run_ours(bench, repetitions):
    out = subprocess.run(
        [bench, "--benchmark_format=json", f"--benchmark_repetitions={repetitions}"],
        check=True, capture_output=True, text=True).stdout
    best = {}
    for entry in json.loads(out)["benchmarks"]:
        if entry.get("run_type") != "iteration":
            continue
        name = entry["run_name"]
        rate = entry.get("Mpix/s")
        value = rate if rate is not None else -entry["real_time"]  # card: lower time is better
        best[name] = max(best.get(name, value), value)
    return best


def ffmpeg_seconds(folder, pix_fmt, bits, height, threads, vf, runs):
    width = height * 16 // 9
    frames = FRAMES[height]
    cmd = ["ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-threads", "1",
           "-filter_threads", str(threads), "-f", "rawvideo", "-pix_fmt", pix_fmt,
           "-s", f"{width}x{height}", "-stream_loop", str(frames - 1),
           "-i", os.path.join(folder, f"frame_{bits}_{height}.raw"),
           "-vf", vf, "-f", "null", "-"]
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(cmd, check=True)
        best = min(best, time.perf_counter() - start)
    return best / frames


def check_no_conversion(folder, pix_fmt, bits):
    """lut3d must take the frames as they are, with no scaler in front."""
    log = subprocess.run(
        ["ffmpeg", "-hide_banner", "-nostdin", "-v", "verbose", "-f", "rawvideo", "-pix_fmt", pix_fmt,
         "-s", "1920x1080", "-i", os.path.join(folder, f"frame_{bits}_1080.raw"),
         "-vf", f"lut3d=file={folder}/look.cube:interp=trilinear", "-frames:v", "1", "-f", "null", "-"],
        capture_output=True, text=True).stderr
    if "auto_scale" in log or "auto-inserted scaler" in log:
        print(f"warning: FFmpeg converts {pix_fmt} before lut3d; its figure includes that", file=sys.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bench", required=True, help="path to render_bench")
    parser.add_argument("--runs", type=int, default=3, help="runs per measurement (best is kept)")
    args = parser.parse_args()

    all_threads = os.cpu_count() or 1
    thread_counts = [1] if all_threads == 1 else [1, all_threads]
    with tempfile.TemporaryDirectory(prefix="render-bench-") as folder:
        subprocess.run([args.bench, f"--export={folder}"], check=True)
        ours = run_ours(args.bench, args.runs)
        cube = os.path.join(folder, "look.cube")
        rows, missed = [], []
        for bits, pix_fmt in DEPTHS:
            check_no_conversion(folder, pix_fmt, bits)
            for height in HEIGHTS:
                width = height * 16 // 9
                megapixels = width * height / 1e6
                copy = ours[f"BM_CopyFrame/{bits}/{height}/real_time"]
                for threads in thread_counts:
                    plain = ffmpeg_seconds(folder, pix_fmt, bits, height, threads, "null", args.runs)
                    lut = ffmpeg_seconds(folder, pix_fmt, bits, height, threads,
                                         f"lut3d=file={cube}:interp=trilinear", args.runs)
                    lut3d = megapixels / max(lut - plain, 1e-9)
                    key = "1" if threads == 1 else "0"
                    mine = ours[f"BM_ApplyLut/{bits}/{height}/{key}/real_time"]
                    rows.append((bits, height, threads, mine, lut3d, copy))
                    if mine / lut3d < 1.5:
                        missed.append(f"{bits}-bit {height}p on {threads} thread(s): {mine / lut3d:.2f}x lut3d")

        print(f"\nApplyLut against FFmpeg lut3d (trilinear) and a copy of the frame, Mpix/s "
              f"({all_threads} hardware threads)")
        print(f"{'depth':>5} {'frame':>6} {'thr':>3} {'ApplyLut':>9} {'lut3d':>8} {'ratio':>6} "
              f"{'memcpy':>8} {'of copy':>8}")
        for bits, height, threads, mine, lut3d, copy in rows:
            print(f"{bits:>5} {height:>5}p {threads:>3} {mine:>9.1f} {lut3d:>8.1f} {mine / lut3d:>5.2f}x "
                  f"{copy:>8.0f} {mine / copy:>7.1%}")
        if len(thread_counts) > 1:
            print("\nSpeed-up from 1 to", all_threads, "threads, 1080p:")
            for bits, _ in DEPTHS:
                one = ours[f"BM_ApplyLut/{bits}/1080/1/real_time"]
                every = ours[f"BM_ApplyLut/{bits}/1080/0/real_time"]
                print(f"  {bits:>2}-bit: {every / one:.2f}x")
                if all_threads == 2 and every / one < 1.8:
                    missed.append(f"{bits}-bit 1080p speed-up {every / one:.2f}x")
        print(f"\nMessage card on 1920x1080: {-ours['BM_MessageCard']:.2f} ms")
        print("\nTargets: ApplyLut >= 1.5x lut3d on the same threads; >= 1.8x from 1 to 2 threads.")
        print("All targets met." if not missed else "Missed: " + "; ".join(missed))


if __name__ == "__main__":
    main()
