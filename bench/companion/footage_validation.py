"""The match on frames of real footage, away from the benchmark's pictures.

Cases like those of a clip graded to a still: the reference is a frame of a
compressed clip (an 8-bit 4:2:0 round trip through the ffmpeg program: H.264 at
several qualities, Motion JPEG, MPEG-2) and shows another framing of the style's
scene. Kinds:

- `wide`:   the reference shows 60-92 % of each side of the style's scene
            (the style is the whole photograph graded);
- `pan`:    two windows of a pan, each showing part of the other (neither
            inside the other); the style is the graded second window;
- `light`:  `wide` with a light on the reference that differs across the frame
            (a drift from one side to the other with a tint, a vignette, a spot);
- `inside`: the style shows 45-75 % of each side of the compressed reference.

Every case is scored like the benchmark's tasks: dE00 between the LUT applied to
the clean picture the reference was cut from (for `pan`, the reference window)
and the true look of it, against doing nothing. Pictures (`--pictures`):
`tuning`, the photographs of lomiri-wallpapers-16.04/20.04 and mate-backgrounds
(those fit_natural_prior.py reads), `check`, those of
plasma-workspace-wallpapers that validation.py reads, or `fresh`, eleven other
pictures of plasma-workspace-wallpapers and lomiri-wallpapers-20.04 that
neither reads. None come from the
benchmark's packages. Looks: those of validation.py (every grade family with
new parameters, combinations, five looks of other kinds). Deterministic; the
encoded frames are kept in a cache folder between runs.

  /usr/bin/python3 bench/companion/footage_validation.py [--pictures tuning|check] [--kinds wide,pan]
      [--conversion fast|exact] [--jobs 2] [--cases-out FILE] [--bench ../shared/match-bench] [--algo mkl]
"""
import argparse
import hashlib
import json
import multiprocessing
import os
import subprocess
import sys
import tempfile

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import numpy as np  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from fit_natural_prior import PHOTOGRAPHS, load  # noqa: E402
from validation import WALLPAPER_PHOTOGRAPHS, WALLPAPERS, other_looks  # noqa: E402

LONGEST_SIDE = 720  # pictures are read at most this large (scored at that size)
SCORED_PIXELS = 40000  # an even spread of the picture's pixels is scored
KINDS = ("wide", "pan", "light", "inside")
# (container, ffmpeg video options) of the round trips, all 8-bit 4:2:0
CODECS = [
    ("mp4", ["-c:v", "libx264", "-preset", "medium", "-crf", "18"]),
    ("mp4", ["-c:v", "libx264", "-preset", "medium", "-crf", "23"]),
    ("mp4", ["-c:v", "libx264", "-preset", "veryfast", "-crf", "28"]),
    ("mp4", ["-c:v", "libx264", "-preset", "veryfast", "-crf", "34"]),
    ("avi", ["-c:v", "mjpeg", "-q:v", "4"]),
    ("avi", ["-c:v", "mjpeg", "-q:v", "9"]),
    ("mpg", ["-c:v", "mpeg2video", "-q:v", "6"]),
]
CASES_PER_LOOK = 3  # pictures per look and kind


# Pictures of the same installed packages that neither the tuning nor the check set reads: a third
# set to confirm on. Debian's packages hold few photographs beyond those two sets, so most of these
# are renders and paintings (smooth gradients, flat colours, hard edges).
FRESH_WALLPAPERS = ["Altai", "Autumn", "Cascade", "ColorfulCups", "IceCold", "Kokkini", "MilkyWay", "Patak",
                    "SafeLanding", "Shell"]
FRESH_BACKGROUNDS = ["/usr/share/backgrounds/Infinite-Sea_by_Aury88.jpg"]  # lomiri-wallpapers-20.04


def wallpaper_file(name):
    folder = WALLPAPERS + name + "/contents/images/"
    return folder + sorted(os.listdir(folder), key=lambda f: abs(int(f.split("x")[0]) - 1920))[0]


def picture_files(which):
    if which == "tuning":
        return {os.path.splitext(os.path.basename(p))[0]: p for files in PHOTOGRAPHS.values() for p in files}
    if which == "fresh":
        files = {n: wallpaper_file(n) for n in FRESH_WALLPAPERS}
        return {**files, **{os.path.splitext(os.path.basename(p))[0]: p for p in FRESH_BACKGROUNDS}}
    return {n: wallpaper_file(n) for n in WALLPAPER_PHOTOGRAPHS}


# The ffmpeg program's RGB <-> YUV conversions: "fast", its default (which alone, without a
# codec, moves colours by about 2 levels RMS and darkens them by about 1), or "exact" (exact
# rounding, chroma interpolated to every pixel, as a JPEG library or a careful host converts).
CONVERSIONS = {"fast": [], "exact": ["-sws_flags", "bicubic+accurate_rnd+full_chroma_int"]}


def video_frame(picture, codec, conversion="fast"):
    """picture after an encode and decode by the ffmpeg program (sides made even)."""
    container, options = codec
    flags = CONVERSIONS[conversion]
    h, w = (s - s % 2 for s in picture.shape[:2])
    raw = np.clip(np.rint(picture[:h, :w] * 255.0), 0, 255).astype(np.uint8)
    with tempfile.TemporaryDirectory() as folder:
        clip = os.path.join(folder, "frame." + container)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", f"{w}x{h}",
                        "-i", "-"] + flags + ["-frames:v", "1", "-pix_fmt", "yuv420p"] + options + [clip],
                       input=raw.tobytes(), check=True)
        out = subprocess.run(["ffmpeg", "-v", "error", "-i", clip] + flags + ["-frames:v", "1", "-f", "rawvideo",
                              "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
    return np.frombuffer(out, dtype=np.uint8).reshape(h, w, 3) / 255.0


def window(rng, low, high):
    """(x0, y0, x1, y1) fractions: low..high of each side, anywhere."""
    w, h = rng.uniform(low, high, 2)
    x0, y0 = rng.uniform(0, 1 - w), rng.uniform(0, 1 - h)
    return (x0, y0, x0 + w, y0 + h)


def pan_windows(rng):
    """Two windows of 60-85 % of each side, shifted so each shows part of the other."""
    w, h = rng.uniform(0.6, 0.85, 2)
    while True:
        dx, dy = rng.uniform(-(1 - w), 1 - w), rng.uniform(-(1 - h), 1 - h)
        if max(abs(dx) / (1 - w), abs(dy) / (1 - h)) > 0.5:  # a clear pan, not a jitter
            break
    x0, y0 = max(0.0, -dx), max(0.0, -dy)
    return (x0, y0, x0 + w, y0 + h), (x0 + dx, y0 + dy, x0 + dx + w, y0 + dy + h)


def lit(picture, rng):
    """picture under a light that changes across the frame, in linear light; (picture, name)."""
    from cbench.colour import linear_to_srgb, srgb_to_linear
    h, w = picture.shape[:2]
    y, x = np.mgrid[0:h, 0:w]
    x, y = x / (w - 1.0) - 0.5, y / (h - 1.0) - 0.5
    kind = ["drift", "vignette", "spot"][int(rng.integers(3))]
    if kind == "drift":  # brighter and warmer towards one side
        a = rng.uniform(0, 2 * np.pi)
        t = np.cos(a) * x + np.sin(a) * y
        gain = np.exp(rng.uniform(0.3, 0.7) * t)[..., None] * np.exp(np.array([1, 0, -1]) * rng.uniform(0.05, 0.15) * t[..., None])
    elif kind == "vignette":
        gain = (1.0 - rng.uniform(0.25, 0.5) * (x * x + y * y) / 0.5)[..., None]
    else:
        cx, cy, s = rng.uniform(-0.3, 0.3), rng.uniform(-0.3, 0.3), rng.uniform(0.15, 0.3)
        gain = (1.0 + rng.uniform(0.3, 0.7) * np.exp(-((x - cx) ** 2 + (y - cy) ** 2) / (2 * s * s)))[..., None]
    return np.clip(linear_to_srgb(np.clip(srgb_to_linear(picture) * gain, 0, 1)), 0, 1), kind


def cut(picture, box):
    h, w = picture.shape[:2]
    x0, y0, x1, y1 = box
    return picture[int(round(y0 * h)):int(round(y1 * h)), int(round(x0 * w)):int(round(x1 * w))]


def build_case(spec):
    """(ref, style, scored pixels, their true look in Lab, doing nothing's dE00) of one case."""
    from cbench.colour import delta_e_2000, srgb_to_lab
    from cbench.images import capture
    look, picture = spec["grade"], load(spec["file"], LONGEST_SIDE)
    rng = np.random.default_rng(spec["seed"])
    codec = CODECS[int(rng.integers(len(CODECS)))]
    kind = spec["kind"]
    scored = picture
    conversion = spec["conversion"]
    if kind in ("wide", "light"):
        frame = cut(picture, window(rng, 0.6, 0.92))
        if kind == "light":
            frame, spec["light"] = lit(frame, rng)
        ref, style = capture(video_frame(frame, codec, conversion)), capture(look(picture))
    elif kind == "pan":
        first, second = pan_windows(rng)
        scored = cut(picture, first)
        ref, style = capture(video_frame(scored, codec, conversion)), capture(look(cut(picture, second)))
    else:
        ref = capture(video_frame(picture, codec, conversion))
        style = capture(look(cut(picture, window(rng, 0.45, 0.75))))
    spec["codec"] = " ".join(codec[1][1::2][:1] + codec[1][-1:])
    pixels = scored.reshape(-1, 3)
    pixels = pixels[np.linspace(0, len(pixels) - 1, min(SCORED_PIXELS, len(pixels))).astype(np.int64)]
    truth = srgb_to_lab(look(pixels))
    nothing = float(delta_e_2000(srgb_to_lab(pixels), truth).mean())
    return ref.astype(np.float32), style.astype(np.float32), pixels, truth, nothing


def cached_case(spec, folder):
    fields = ("kind", "file", "seed", "look_spec") + (("conversion",) if spec["conversion"] != "fast" else ())
    key = hashlib.sha1(json.dumps({k: spec[k] for k in fields}, sort_keys=True).encode()).hexdigest()[:16]
    path = os.path.join(folder, key + ".npz")
    if os.path.exists(path):
        data = np.load(path, allow_pickle=False)
        spec.update(json.loads(str(data["meta"])))
        return data["ref"], data["style"], data["pixels"], data["truth"], float(data["nothing"])
    ref, style, pixels, truth, nothing = build_case(spec)
    meta = {k: spec[k] for k in ("codec", "light") if k in spec}
    np.savez(path + ".tmp.npz", ref=ref, style=style, pixels=pixels, truth=truth, nothing=nothing,
             meta=json.dumps(meta))
    os.replace(path + ".tmp.npz", path)
    return ref, style, pixels, truth, nothing


_STATE = {}


def init_worker(bench, algo):
    sys.path.insert(0, os.path.abspath(bench))
    from cbench import grades
    from cbench.colour import LUMA
    other_looks(grades, LUMA)
    if algo:
        from cbench.baselines import BASELINES
        _STATE["algo"] = BASELINES[algo]
    else:
        import match_adapter  # noqa: F401  (the server's memory settings)
        from quillon_plugins.match.matcher import match_look

        def match(ref, style):
            outcome = match_look(ref, style)
            _STATE["mode"] = outcome.mode
            return outcome.lut
        _STATE["algo"] = match


def run_case(args):
    spec, folder = args
    import time

    from cbench import grades
    from cbench.colour import delta_e_2000, srgb_to_lab
    from cbench.lut import apply_lut, check_lut
    spec["grade"] = grades.Grade(spec["look_spec"])
    ref, style, pixels, truth, nothing = cached_case(spec, folder)
    start = time.perf_counter()
    lut = check_lut(_STATE["algo"](ref, style))
    ms = 1000.0 * (time.perf_counter() - start)
    error = delta_e_2000(srgb_to_lab(np.clip(apply_lut(lut, pixels), 0, 1)), truth)
    mode = _STATE.get("mode", "")
    return {"id": spec["id"], "kind": spec["kind"], "codec": spec.get("codec"), "light": spec.get("light"),
            "mean": float(error.mean()), "nothing": nothing, "ms": ms, "mode": mode,
            "errors": np.sort(error)[np.linspace(0, len(error) - 1, 1000).astype(np.int64)].tolist()}


def make_specs(which, kinds, bench, conversion="fast"):
    sys.path.insert(0, os.path.abspath(bench))
    from cbench import grades
    from cbench.colour import LUMA
    other_looks(grades, LUMA)
    rng = np.random.default_rng(2424)
    files = picture_files(which)
    names = sorted(files)
    looks = [{"id": f, "components": grades.sample_components(rng, [f])} for f in grades.FAMILIES]
    looks += [{"id": f"combo{i}", "components": grades.sample_combo(rng, pool=list(grades.FAMILIES))}
              for i in range(4)]
    specs = []
    for kind in KINDS:  # every kind draws its seeds, so a case is the same whichever kinds are run
        for li, look in enumerate(looks):
            for k in range(CASES_PER_LOOK):
                name = names[(li * CASES_PER_LOOK + k + 7 * KINDS.index(kind)) % len(names)]
                specs.append({"id": f"{kind}/{look['id']}/{name}", "kind": kind, "file": files[name],
                              "look_spec": look, "seed": int(rng.integers(1 << 31)), "conversion": conversion})
    return [s for s in specs if s["kind"] in kinds]


def summary(rows):
    r = np.array([[x["mean"], x["nothing"]] for x in rows])
    pooled = np.concatenate([x["errors"] for x in rows])
    worse = r[:, 0] > r[:, 1] + 0.1
    return (f"{r[:, 0].mean():.2f} | {np.percentile(pooled, 95):.2f} | {r[:, 1].mean():.2f} | "
            f"{np.mean(r[:, 0] < r[:, 1] - 0.1):.0%} / {worse.sum()} | {r[:, 0].max():.2f} | "
            f"{np.median([x['ms'] for x in rows]):.0f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bench", default=os.path.join(HERE, "..", "..", "..", "shared", "match-bench"))
    parser.add_argument("--algo", help="a benchmark baseline to score instead of the companion's match")
    parser.add_argument("--pictures", choices=["tuning", "check", "fresh"], default="tuning")
    parser.add_argument("--kinds", default=",".join(KINDS))
    parser.add_argument("--conversion", choices=sorted(CONVERSIONS), default="fast",
                        help="the ffmpeg program's RGB <-> YUV conversions (fast: its default)")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--cache", default=os.path.join(tempfile.gettempdir(), "footage-validation-cache"))
    parser.add_argument("--cases-out", help="per-case results as JSON")
    args = parser.parse_args()
    os.makedirs(args.cache, exist_ok=True)
    specs = make_specs(args.pictures, args.kinds.split(","), args.bench, args.conversion)
    with multiprocessing.Pool(args.jobs, init_worker, (args.bench, args.algo)) as pool:
        rows = pool.map(run_case, [(s, args.cache) for s in specs], chunksize=1)
    print("| kind | mean dE00 | p95 | doing nothing | better / worse than nothing (0.1), count | worst | ms |")
    print("|---|---|---|---|---|---|---|")
    for kind in args.kinds.split(","):
        print(f"| {kind} | {summary([r for r in rows if r['kind'] == kind])} |")
    print(f"| all | {summary(rows)} |")
    if args.cases_out:
        with open(args.cases_out, "w") as fh:
            json.dump([{k: v for k, v in r.items() if k != "errors"} for r in rows], fh, indent=1)


if __name__ == "__main__":
    main()
