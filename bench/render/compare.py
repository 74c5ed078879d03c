#!/usr/bin/python3
"""Runs render_bench and FFmpeg's lut3d filter on the same table and frames
and prints our throughput as ratios to lut3d and to a plain frame copy.

Two lut3d figures stand beside each of ours: the anchor, lut3d's fastest path
(interp=tetrahedral on planar float frames, gbrpf32le, its vector code), the
same for every depth, and lut3d with interp=trilinear on frames of our depth.
lut3d's own cost is the time of `ffmpeg ... -vf lut3d=...` minus the time of
the same pipeline with `-vf null`, per frame. Each round runs ours and FFmpeg's
back to back; the median round is reported. The speed-up from one thread to
all comes from frames on one and on all threads alternating in one run.
Ratios are given on wall-clock time (what the targets are about) and on CPU
time (pixels per CPU second), which stays meaningful on a busy machine."""
import argparse
import json
import os
import resource
import statistics
import subprocess
import tempfile
import time

DEPTHS = [(8, "argb"), (16, "rgba64le"), (32, "gbrapf32le")]
ANCHOR = ("gbrpf32", "gbrpf32le", "tetrahedral")  # frames, pixel format, interpolation
HEIGHTS = [1080, 2160]
FRAMES = {1080: 24, 2160: 6}


def run_ours(bench, pattern):
    """Wall-clock Mpix/s, and wall and CPU ms per iteration, of the benchmarks
    matching pattern, each best of its repetitions."""
    out = subprocess.run(
        [bench, "--benchmark_format=json", f"--benchmark_filter={pattern}",
         "--benchmark_min_time=0.5"],
        check=True, capture_output=True, text=True).stdout
    found = {}
    report = json.loads(out)
    for key in ("kernels", "chosen kernels", "processor"):
        found[key] = report["context"].get(key, "?")
    for entry in report["benchmarks"]:
        name = entry["run_name"].replace("/process_time", "")
        found[name] = (entry.get("Mpix/s", 0.0), entry["real_time"], entry["cpu_time"])
        if "B/pix" in entry:
            found[name + "/bytes"] = (entry["B/pix"], entry["GB/s"])
    return found


def speed_ups(bench):
    """Bits -> speed-up from one thread to all on a 1080p frame, the two
    alternating frame by frame."""
    out = subprocess.run(
        [bench, "--benchmark_format=json", "--benchmark_filter=^BM_ThreadSpeedUp/",
         "--benchmark_min_time=1"],
        check=True, capture_output=True, text=True).stdout
    return {int(entry["run_name"].split("/")[1]): entry["speed-up"]
            for entry in json.loads(out)["benchmarks"]}


def keep_best(best, name, rate, wall_ms, cpu_ms):
    old = best.get(name, (0.0, float("inf"), float("inf")))
    best[name] = (max(old[0], rate), min(old[1], wall_ms), min(old[2], cpu_ms))


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def ffmpeg_seconds(folder, pix_fmt, frames_name, height, threads, vf, runs):
    """Best wall-clock and CPU seconds per frame of one FFmpeg pipeline on
    frame_<frames_name>_<height>.raw."""
    width = height * 16 // 9
    frames = FRAMES[height]
    cmd = ["ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-threads", "1",
           "-filter_threads", str(threads), "-f", "rawvideo", "-pix_fmt", pix_fmt,
           "-s", f"{width}x{height}", "-stream_loop", str(frames - 1),
           "-i", os.path.join(folder, f"frame_{frames_name}_{height}.raw"),
           "-vf", vf, "-f", "null", "-"]
    wall = cpu = float("inf")
    for _ in range(runs):
        cpu_before, start = children_cpu(), time.perf_counter()
        subprocess.run(cmd, check=True)
        wall = min(wall, time.perf_counter() - start)
        cpu = min(cpu, children_cpu() - cpu_before)
    return wall / frames, cpu / frames


def lut3d_rates(folder, pix_fmt, frames_name, height, threads, interp):
    """lut3d's own Mpix/s, on the wall clock and per CPU second."""
    megapixels = height * 16 // 9 * height / 1e6
    plain = ffmpeg_seconds(folder, pix_fmt, frames_name, height, threads, "null", 1)
    lut = ffmpeg_seconds(folder, pix_fmt, frames_name, height, threads,
                         f"lut3d=file={folder}/look.cube:interp={interp}", 1)
    # On a busy machine the pipeline with the filter may come out no slower
    # than without: no figure then (None), rather than an absurd one.
    return tuple(megapixels / (with_lut - without) if with_lut > without else None
                 for with_lut, without in zip(lut, plain))


def check_no_conversion(folder, pix_fmt, frames_name, interp):
    """lut3d must take the frames as they are, with no scaler in front."""
    log = subprocess.run(
        ["ffmpeg", "-hide_banner", "-nostdin", "-v", "verbose", "-f", "rawvideo", "-pix_fmt", pix_fmt,
         "-s", "1920x1080", "-i", os.path.join(folder, f"frame_{frames_name}_1080.raw"),
         "-vf", f"lut3d=file={folder}/look.cube:interp={interp}", "-frames:v", "1", "-f", "null", "-"],
        capture_output=True, text=True).stderr
    if "auto_scale" in log or "auto-inserted scaler" in log:
        print(f"warning: FFmpeg converts {pix_fmt} before lut3d; its figure includes that")


def median(values):
    """The median of the values measured (None left out); NaN when none were."""
    kept = [v for v in values if v is not None]
    return statistics.median(kept) if kept else float("nan")


def ratio(ours, theirs):
    return ours / theirs if theirs is not None else None


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bench", required=True, help="path to render_bench")
    parser.add_argument("--runs", type=int, default=7, help="rounds of measurements (the median is kept)")
    args = parser.parse_args()

    all_threads = os.cpu_count() or 1
    thread_counts = [1] if all_threads == 1 else [1, all_threads]
    load = os.getloadavg()[0]
    configs = [(bits, pix_fmt, height, threads) for bits, pix_fmt in DEPTHS for height in HEIGHTS
               for threads in thread_counts]
    ours = {}                                 # name -> best (rate, wall ms, cpu ms)
    paired = {config: [] for config in configs}  # config -> one sample per round
    scaling = {bits: [] for bits, _ in DEPTHS}   # bits -> one speed-up per round
    kernels = chosen = processor = "?"
    traffic = {}                              # (bits, threads) -> [(bytes per pixel, GB/s)] at 2160p
    anchor_frames, anchor_format, anchor_interp = ANCHOR
    with tempfile.TemporaryDirectory(prefix="render-bench-") as folder:
        subprocess.run([args.bench, f"--export={folder}"], check=True)
        for bits, pix_fmt in DEPTHS:
            check_no_conversion(folder, pix_fmt, bits, "trilinear")
        check_no_conversion(folder, anchor_format, anchor_frames, anchor_interp)
        # Rounds over every depth and size; within a round ours on one and on
        # all threads run in one go, then FFmpeg's, so that each ratio (and
        # each speed-up) compares like moments of a machine whose speed may
        # drift. The median round is reported.
        for _ in range(args.runs):
            for name, result in run_ours(args.bench, "BM_CopyFrame|BM_MessageCard").items():
                if name.startswith("BM_"):
                    keep_best(ours, name, *result)
            if len(thread_counts) > 1:
                for bits, speed_up in speed_ups(args.bench).items():
                    scaling[bits].append(speed_up)
            for bits, pix_fmt in DEPTHS:
                for height in HEIGHTS:
                    found = run_ours(args.bench, f"^BM_ApplyLut/{bits}/{height}/")
                    kernels, chosen, processor = found["kernels"], found["chosen kernels"], found["processor"]
                    megapixels = height * 16 // 9 * height / 1e6
                    for threads in thread_counts:
                        name = f"BM_ApplyLut/{bits}/{height}/{1 if threads == 1 else 0}/real_time"
                        keep_best(ours, name, *found[name])
                        rate, _, cpu_ms = found[name]
                        if height == 2160:
                            traffic.setdefault((bits, threads), []).append(found[name + "/bytes"])
                        anchor = lut3d_rates(folder, anchor_format, anchor_frames, height, threads,
                                             anchor_interp)
                        trilinear = lut3d_rates(folder, pix_fmt, bits, height, threads, "trilinear")
                        paired[(bits, pix_fmt, height, threads)].append(
                            (rate, megapixels / (cpu_ms / 1e3), anchor, trilinear))

    rows, missed = [], []
    for config in configs:
        bits, _, height, threads = config
        samples = paired[config]
        mine = median(s[0] for s in samples)
        anchor_wall = median(s[2][0] for s in samples)
        anchor_ratio = median(ratio(s[0], s[2][0]) for s in samples)
        anchor_cpu_ratio = median(ratio(s[1], s[2][1]) for s in samples)
        trilinear_wall = median(s[3][0] for s in samples)
        trilinear_ratio = median(ratio(s[0], s[3][0]) for s in samples)
        trilinear_cpu_ratio = median(ratio(s[1], s[3][1]) for s in samples)
        copy = ours[f"BM_CopyFrame/{bits}/{height}/real_time"][0]
        rows.append((bits, height, threads, mine, anchor_wall, anchor_ratio, trilinear_wall,
                     trilinear_ratio, anchor_cpu_ratio, trilinear_cpu_ratio, copy))
        if not anchor_ratio >= 2.0:
            missed.append(f"{bits}-bit {height}p on {threads} thread(s): {anchor_ratio:.2f}x the anchor")
        if not trilinear_ratio >= 1.5:
            missed.append(f"{bits}-bit {height}p on {threads} thread(s): {trilinear_ratio:.2f}x trilinear")

    print(f"\nProcessor: {processor}; the process chose the {chosen} kernels")
    print(f"ApplyLut ({kernels} kernels) against FFmpeg lut3d, Mpix/s, median of {args.runs} rounds "
          f"({all_threads} hardware threads, load {load:.1f} at the start)")
    print("  anchor: lut3d interp=tetrahedral on gbrpf32le frames (its vector path), same threads")
    print("  trilinear: lut3d interp=trilinear on frames of the same depth, same threads")
    print(f"{'':17}{'------------------ wall clock ------------------':>48} "
          f"{'-- per CPU second --':>20} {'---- copy ----':>16}")
    print(f"{'depth':>5} {'frame':>6} {'thr':>3} {'ApplyLut':>9} {'anchor':>8} {'ratio':>7} "
          f"{'trilin.':>8} {'ratio':>7}   {'anchor':>8} {'trilin.':>8}   {'memcpy':>7} {'share':>6}")
    for (bits, height, threads, wall, anchor_wall, anchor_ratio, trilinear_wall, trilinear_ratio,
         anchor_cpu_ratio, trilinear_cpu_ratio, copy) in rows:
        print(f"{bits:>5} {height:>5}p {threads:>3} {wall:>9.1f} {anchor_wall:>8.1f} {anchor_ratio:>6.2f}x "
              f"{trilinear_wall:>8.1f} {trilinear_ratio:>6.2f}x   {anchor_cpu_ratio:>7.2f}x "
              f"{trilinear_cpu_ratio:>7.2f}x   {copy:>7.0f} {wall / copy:>6.1%}")
    if len(thread_counts) > 1:
        print(f"\nSpeed-up from 1 to {all_threads} threads, 1080p (frames on one and on all threads "
              "alternating; median round, lowest and highest):")
        for bits, _ in DEPTHS:
            speedup = statistics.median(scaling[bits])
            print(f"  {bits:>2}-bit: {speedup:.2f}x   ({min(scaling[bits]):.2f} .. {max(scaling[bits]):.2f})")
            if all_threads == 2 and speedup < 1.8:
                missed.append(f"{bits}-bit 1080p speed-up {speedup:.2f}x")
    print("\nMemory traffic at 2160p (the frame's bytes read and written per pixel; median round):")
    for (bits, threads), samples in sorted(traffic.items()):
        print(f"  {bits:>2}-bit, {threads} thread(s): {samples[0][0]:.0f} bytes/pixel, "
              f"{median(s[1] for s in samples):.2f} GB/s")
    print(f"\nMessage card on 1920x1080: {ours['BM_MessageCard'][1]:.2f} ms")
    print("\nTargets (wall clock, same threads): ApplyLut >= 2x the anchor and >= 1.5x trilinear; "
          ">= 1.8x from 1 to 2 threads.")
    print("All targets met." if not missed else "Missed: " + "; ".join(missed))
    if load > all_threads / 2:
        print(f"The machine was busy (load {load:.1f}): wall-clock figures are unreliable, the "
              "per-CPU-second ratios less so.")


if __name__ == "__main__":
    main()
