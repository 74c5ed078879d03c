#!/usr/bin/python3
"""Runs render_bench and FFmpeg's lut3d filter on the same table and frames
and prints our throughput as ratios to lut3d and to a plain frame copy.

lut3d's own cost is the time of `ffmpeg ... -vf lut3d=...` minus the time of
the same pipeline with `-vf null`, per frame, best of several runs each.
Ratios are given on wall-clock time (what the targets are about) and on CPU
time (pixels per CPU second), which stays meaningful on a busy machine."""
import argparse
import json
import os
import resource
import subprocess
import tempfile
import time

DEPTHS = [(8, "argb"), (16, "rgba64le"), (32, "gbrapf32le")]
HEIGHTS = [1080, 2160]
FRAMES = {1080: 24, 2160: 6}


def run_ours(bench, repetitions):
    """Best wall-clock Mpix/s and best CPU ms per frame of each benchmark."""
    out = subprocess.run(
        [bench, "--benchmark_format=json", f"--benchmark_repetitions={repetitions}"],
        check=True, capture_output=True, text=True).stdout
    rate, cpu_ms, wall_ms = {}, {}, {}
    for entry in json.loads(out)["benchmarks"]:
        if entry.get("run_type") != "iteration":
            continue
        name = entry["run_name"].replace("/process_time", "")
        if "Mpix/s" in entry:
            rate[name] = max(rate.get(name, 0.0), entry["Mpix/s"])
        cpu_ms[name] = min(cpu_ms.get(name, float("inf")), entry["cpu_time"])
        wall_ms[name] = min(wall_ms.get(name, float("inf")), entry["real_time"])
    return rate, cpu_ms, wall_ms


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def ffmpeg_seconds(folder, pix_fmt, bits, height, threads, vf, runs):
    """Best wall-clock and CPU seconds per frame of one FFmpeg pipeline."""
    width = height * 16 // 9
    frames = FRAMES[height]
    cmd = ["ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-threads", "1",
           "-filter_threads", str(threads), "-f", "rawvideo", "-pix_fmt", pix_fmt,
           "-s", f"{width}x{height}", "-stream_loop", str(frames - 1),
           "-i", os.path.join(folder, f"frame_{bits}_{height}.raw"),
           "-vf", vf, "-f", "null", "-"]
    wall = cpu = float("inf")
    for _ in range(runs):
        cpu_before, start = children_cpu(), time.perf_counter()
        subprocess.run(cmd, check=True)
        wall = min(wall, time.perf_counter() - start)
        cpu = min(cpu, children_cpu() - cpu_before)
    return wall / frames, cpu / frames


def check_no_conversion(folder, pix_fmt, bits):
    """lut3d must take the frames as they are, with no scaler in front."""
    log = subprocess.run(
        ["ffmpeg", "-hide_banner", "-nostdin", "-v", "verbose", "-f", "rawvideo", "-pix_fmt", pix_fmt,
         "-s", "1920x1080", "-i", os.path.join(folder, f"frame_{bits}_1080.raw"),
         "-vf", f"lut3d=file={folder}/look.cube:interp=trilinear", "-frames:v", "1", "-f", "null", "-"],
        capture_output=True, text=True).stderr
    if "auto_scale" in log or "auto-inserted scaler" in log:
        print(f"warning: FFmpeg converts {pix_fmt} before lut3d; its figure includes that")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bench", required=True, help="path to render_bench")
    parser.add_argument("--runs", type=int, default=3, help="runs per measurement (best is kept)")
    args = parser.parse_args()

    all_threads = os.cpu_count() or 1
    thread_counts = [1] if all_threads == 1 else [1, all_threads]
    load = os.getloadavg()[0]
    with tempfile.TemporaryDirectory(prefix="render-bench-") as folder:
        subprocess.run([args.bench, f"--export={folder}"], check=True)
        rate, cpu_ms, wall_ms = run_ours(args.bench, args.runs)
        cube = os.path.join(folder, "look.cube")
        rows, missed = [], []
        for bits, pix_fmt in DEPTHS:
            check_no_conversion(folder, pix_fmt, bits)
            for height in HEIGHTS:
                megapixels = height * 16 // 9 * height / 1e6
                copy = rate[f"BM_CopyFrame/{bits}/{height}/real_time"]
                for threads in thread_counts:
                    plain = ffmpeg_seconds(folder, pix_fmt, bits, height, threads, "null", args.runs)
                    lut = ffmpeg_seconds(folder, pix_fmt, bits, height, threads,
                                         f"lut3d=file={cube}:interp=trilinear", args.runs)
                    lut3d_wall = megapixels / max(lut[0] - plain[0], 1e-9)
                    lut3d_cpu = megapixels / max(lut[1] - plain[1], 1e-9)
                    name = f"BM_ApplyLut/{bits}/{height}/{1 if threads == 1 else 0}/real_time"
                    ours_cpu = megapixels / (cpu_ms[name] / 1e3)
                    rows.append((bits, height, threads, rate[name], lut3d_wall, ours_cpu, lut3d_cpu, copy))
                    if rate[name] / lut3d_wall < 1.5:
                        missed.append(f"{bits}-bit {height}p on {threads} thread(s): "
                                      f"{rate[name] / lut3d_wall:.2f}x lut3d")

    print(f"\nApplyLut against FFmpeg lut3d (trilinear) and a copy of the frame, Mpix/s "
          f"({all_threads} hardware threads, load {load:.1f} at the start)")
    print(f"{'':17}{'--------- wall clock ---------':>31} {'----- per CPU second -----':>27} "
          f"{'---- copy ----':>16}")
    print(f"{'depth':>5} {'frame':>6} {'thr':>3} {'ApplyLut':>9} {'lut3d':>8} {'ratio':>7}   "
          f"{'ApplyLut':>9} {'lut3d':>8} {'ratio':>7}   {'memcpy':>7} {'share':>6}")
    for bits, height, threads, wall, lut_wall, cpu, lut_cpu, copy in rows:
        print(f"{bits:>5} {height:>5}p {threads:>3} {wall:>9.1f} {lut_wall:>8.1f} {wall / lut_wall:>6.2f}x   "
              f"{cpu:>9.1f} {lut_cpu:>8.1f} {cpu / lut_cpu:>6.2f}x   {copy:>7.0f} {wall / copy:>6.1%}")
    if len(thread_counts) > 1:
        print(f"\nSpeed-up from 1 to {all_threads} threads, 1080p (wall clock):")
        for bits, _ in DEPTHS:
            speedup = wall_ms[f"BM_ApplyLut/{bits}/1080/1/real_time"] / \
                wall_ms[f"BM_ApplyLut/{bits}/1080/0/real_time"]
            print(f"  {bits:>2}-bit: {speedup:.2f}x")
            if all_threads == 2 and speedup < 1.8:
                missed.append(f"{bits}-bit 1080p speed-up {speedup:.2f}x")
    print(f"\nMessage card on 1920x1080: {wall_ms['BM_MessageCard']:.2f} ms")
    print("\nTargets (wall clock): ApplyLut >= 1.5x lut3d on the same threads; >= 1.8x from 1 to 2 threads.")
    print("All targets met." if not missed else "Missed: " + "; ".join(missed))
    if load > all_threads / 2:
        print(f"The machine was busy (load {load:.1f}): wall-clock figures are unreliable; "
              "the per-CPU-second ratios are not.")


if __name__ == "__main__":
    main()
