"""A second check of the match away from the benchmark's dev pictures and looks.

Pictures (`--pictures`): `skimage`, the colour photographs that ship with Debian's
python3-skimage, some of them far from everyday footage (telescope, retina,
microscopy; coffee.png is also a dev picture and motorcycle_right.png the other
half of a dev stereo pair); or `wallpapers`, eleven photographs from Debian's
plasma-workspace-wallpapers, a package that neither the benchmark nor the match's
natural-picture prior (fit_natural_prior.py) takes pictures from. Looks: every grade family of the benchmark with
new random parameters, four random combinations, and five looks of other kinds
(hue rotation, a non-monotone-in-hue tone curve, bleach bypass, cross processing,
duotone). Each (look, picture) pair is scored like the benchmark's same / crop /
cross tasks (dE00 against the true look at the picture's resolution).

  /usr/bin/python3 bench/companion/validation.py [--pictures wallpapers] [--bench ../shared/match-bench] [--algo mkl]
"""
import argparse
import os
import sys

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import numpy as np  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PICTURES = ["astronaut.png", "rocket.jpg", "motorcycle_right.png", "hubble_deep_field.jpg", "ihc.png",
            "retina.jpg", "coffee.png"]
SKIMAGE_DATA = "/usr/lib/python3/dist-packages/skimage/data/"
WALLPAPERS = "/usr/share/wallpapers/"
WALLPAPER_PHOTOGRAPHS = ["BytheWater", "ColdRipple", "DarkestHour", "EveningGlow", "FallenLeaf", "Grey", "Kite",
                         "OneStandsOut", "Path", "Volna", "summer_1am"]
WALLPAPER_WIDTH = 1920


def load_pictures(which):
    """name -> (H, W, 3) float picture in 0..1."""
    from PIL import Image
    if which == "skimage":
        files = {n: SKIMAGE_DATA + n for n in PICTURES}
    else:
        files = {}
        for n in WALLPAPER_PHOTOGRAPHS:
            folder = WALLPAPERS + n + "/contents/images/"
            sizes = sorted(os.listdir(folder), key=lambda f: abs(int(f.split("x")[0]) - WALLPAPER_WIDTH))
            files[n] = folder + sizes[0]
    pictures = {}
    for name, path in files.items():
        image = Image.open(path).convert("RGB")
        if image.size[0] > WALLPAPER_WIDTH:
            image = image.resize((WALLPAPER_WIDTH, round(image.size[1] * WALLPAPER_WIDTH / image.size[0])),
                                 Image.BILINEAR)
        pictures[name] = np.asarray(image, dtype=np.float64) / 255
    return pictures


def other_looks(grades, luma):
    def hue_rotate(rgb, p):
        a = np.radians(p["deg"])
        y = (rgb @ luma)[..., None]
        k = np.ones(3) / np.sqrt(3)
        c = rgb - y
        rot = c * np.cos(a) + np.cross(k, c) * np.sin(a) + k * (c @ k)[..., None] * (1 - np.cos(a))
        return np.clip(y + rot, 0, 1)

    def wavy_curve(rgb, p):
        return np.clip(rgb ** p["g"] * (1 + p["k"] * np.sin(np.pi * rgb)), 0, 1)

    def bleach(rgb, p):
        y = (rgb @ luma)[..., None]
        overlay = np.where(y < 0.5, 2 * rgb * y, 1 - 2 * (1 - rgb) * (1 - y))
        return np.clip((1 - p["a"]) * rgb + p["a"] * overlay, 0, 1)

    def cross_process(rgb, p):
        def s(x, k):
            return x + k * x * (1 - x) * (x - 0.5) * 4
        return np.clip(np.stack([s(rgb[..., 0], p["k"]), rgb[..., 1] ** p["gg"],
                                 s(rgb[..., 2], -p["k"]) * 0.9 + 0.06], -1), 0, 1)

    def duotone(rgb, p):
        y = (rgb @ luma)[..., None]
        lo, hi = np.array(p["lo"]), np.array(p["hi"])
        return np.clip((1 - p["a"]) * rgb + p["a"] * (lo + (hi - lo) * y), 0, 1)

    grades.register_family("hue_rotate", hue_rotate, lambda rng, s=1: {"deg": float(rng.uniform(-25, 25) * s)})
    grades.register_family("wavy_curve", wavy_curve, lambda rng, s=1: {
        "g": float(np.exp(rng.uniform(-0.3, 0.3) * s)), "k": float(rng.uniform(-0.15, 0.15) * s)})
    grades.register_family("bleach", bleach, lambda rng, s=1: {"a": float(rng.uniform(0.3, 0.7) * s)})
    grades.register_family("cross_process", cross_process, lambda rng, s=1: {
        "k": float(rng.uniform(0.2, 0.5) * s), "gg": float(np.exp(rng.uniform(-0.2, 0.2) * s))})
    grades.register_family("duotone", duotone, lambda rng, s=1: {
        "a": float(rng.uniform(0.2, 0.5) * s), "lo": list(rng.uniform(0, 0.25, 3)), "hi": list(rng.uniform(0.75, 1, 3))})


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bench", default=os.path.join(HERE, "..", "..", "..", "shared", "match-bench"))
    parser.add_argument("--algo", help="a benchmark baseline to score instead of the companion's match")
    parser.add_argument("--pictures", choices=["skimage", "wallpapers"], default="skimage")
    args = parser.parse_args()
    sys.path.insert(0, os.path.abspath(args.bench))
    from cbench import grades
    from cbench.baselines import BASELINES
    from cbench.colour import LUMA, delta_e_2000, srgb_to_lab
    from cbench.images import capture, crop
    from cbench.lut import apply_lut, check_lut, nonmonotone_fraction
    sys.path.insert(0, HERE)
    from match_adapter import match

    algorithm = BASELINES[args.algo] if args.algo else match
    other_looks(grades, LUMA)
    rng = np.random.default_rng(12345)
    pictures = load_pictures(args.pictures)
    looks = [grades.Grade({"id": f, "components": grades.sample_components(rng, [f])}) for f in grades.FAMILIES]
    looks += [grades.Grade({"id": f"combo{i}", "components": grades.sample_combo(rng, pool=list(grades.FAMILIES))})
              for i in range(4)]
    names = list(pictures)
    results = {"same": [], "crop": [], "cross": []}
    for gi, look in enumerate(looks):
        for k in range(2):
            a = pictures[names[(gi * 2 + k) % len(names)]]
            b = pictures[names[(gi * 2 + k + 3) % len(names)]]
            graded = look(a)
            w, h = rng.uniform(0.45, 0.75, 2)
            x0, y0 = rng.uniform(0, 1 - w), rng.uniform(0, 1 - h)
            step = 2 if a.shape[0] > 700 else 1  # score big pictures on every other pixel
            truth = srgb_to_lab(graded[::step, ::step])
            pixels = a[::step, ::step]
            nothing = float(delta_e_2000(srgb_to_lab(pixels), truth).mean())
            styles = {"same": capture(graded), "crop": capture(crop(graded, (x0, y0, x0 + w, y0 + h))),
                      "cross": capture(look(b))}
            for task, style in styles.items():
                lut = check_lut(algorithm(capture(a), style))
                error = delta_e_2000(srgb_to_lab(np.clip(apply_lut(lut, pixels), 0, 1)), truth)
                results[task].append((float(error.mean()), nothing, nonmonotone_fraction(lut)))
    print("| task | mean dE00 | doing nothing | better / worse than nothing (0.1) | nonmono |")
    print("|---|---|---|---|---|")
    for task, rows in results.items():
        r = np.array(rows)
        print(f"| {task} | {r[:, 0].mean():.2f} | {r[:, 1].mean():.2f} | "
              f"{np.mean(r[:, 0] < r[:, 1] - 0.1):.0%} / {np.mean(r[:, 0] > r[:, 1] + 0.1):.0%} | {r[:, 2].mean():.4f} |")


if __name__ == "__main__":
    main()
