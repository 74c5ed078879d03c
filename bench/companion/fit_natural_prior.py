"""Fits the match's prior of natural picture statistics (natural_statistics.json).

Photographs: the photographic wallpapers of Debian's lomiri-wallpapers-16.04,
lomiri-wallpapers-20.04 and mate-backgrounds (the rendered and abstract ones left
out). None of them comes from the packages the match benchmark takes its pictures
from, and the validation pictures (bench/companion/validation.py) are kept apart.
Each photograph gives its whole frame and five random crops (half to all of each
side), captured at 256 x 256 the way the effect samples frames.

Fitted: the dark level as a two-part Gaussian mixture (EM from a fixed start), and
the spread of log colourfulness differences between two different photographs
(whole frames, 1.4826 x median absolute difference). Deterministic.

  /usr/bin/python3 bench/companion/fit_natural_prior.py [--out FILE]
"""
import argparse
import json
import os
import sys

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.normpath(os.path.join(HERE, "..", "..", "companion", "QUILLON", "Server")))
from quillon_plugins.match.matcher import resample  # noqa: E402
from quillon_plugins.match.natural_prior import STATISTICS_FILE, dark_level, log_colourfulness  # noqa: E402

PHOTOGRAPHS = {
    "lomiri-wallpapers-16.04": ["/usr/share/backgrounds/" + n + ".jpg" for n in (
        "Bridge_by_Sander_Klootwijk", "Dragonfly_by_Bolly", "Picture_0B_by_freespace", "Picture_1A_by_freespace",
        "Wine_by_Jakkub_Mede", "aitzgorri_by_Aitzol_Berasategi", "free_by_Peter_Nerlich",
        "friends_by_Aitzol_Berasategi", "greentock_by_Peter_Nerlich", "life_by_Aitzol_Berasategi",
        "picosdeeuropa_by_Aitzol_Berasategi", "seeding_by_Clements_Engelhardt", "sunset_by_Aitzol_Berasategi")],
    "lomiri-wallpapers-20.04": ["/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg"],
    "mate-backgrounds": ["/usr/share/backgrounds/mate/nature/" + n + ".jpg" for n in (
        "Aqua", "Blinds", "Dune", "FreshFlower", "Garden", "GreenMeadow", "LadyBird", "RainDrops", "Storm",
        "TwoWings", "Wood", "YellowFlower")],
}
CROPS = 5
LONGEST_SIDE = 1024  # photographs are read at most this large; the capture is 256 anyway
MIXTURE_FLOOR = 0.01  # smallest spread of a mixture part


def load(path, longest_side=LONGEST_SIDE):
    image = Image.open(path).convert("RGB")
    image.draft("RGB", (longest_side, longest_side))
    scale = longest_side / max(image.size)
    if scale < 1.0:
        image = image.resize((round(image.size[0] * scale), round(image.size[1] * scale)), Image.BILINEAR)
    return np.asarray(image, dtype=np.float64) / 255.0


def frames(image, rng):
    """The whole frame, then CROPS random crops, each captured at 256 x 256."""
    h, w = image.shape[:2]
    yield resample(image)
    for _ in range(CROPS):
        fw, fh = rng.uniform(0.5, 1.0, 2)
        x0, y0 = rng.uniform(0.0, 1.0 - fw), rng.uniform(0.0, 1.0 - fh)
        yield resample(image[int(y0 * h):int((y0 + fh) * h), int(x0 * w):int((x0 + fw) * w)])


def two_part_mixture(values):
    """Weights, means and spreads of a 1-D two-part Gaussian mixture, by EM from a fixed start:
    a narrow part at the median and a broad one at the mean."""
    v = np.asarray(values, dtype=np.float64)
    median = np.median(v)
    mad = max(1.4826 * np.median(np.abs(v - median)), MIXTURE_FLOOR)
    w, m, s = np.array([0.8, 0.2]), np.array([median, v.mean()]), np.array([mad, max(v.std(), 2.0 * mad)])
    for _ in range(200):
        p = w * np.exp(-0.5 * ((v[:, None] - m) / s) ** 2) / s
        r = p / p.sum(axis=1, keepdims=True)
        w = r.mean(axis=0)
        m = (r * v[:, None]).sum(axis=0) / r.sum(axis=0)
        s = np.maximum(np.sqrt((r * (v[:, None] - m) ** 2).sum(axis=0) / r.sum(axis=0)), MIXTURE_FLOOR)
    return w, m, s


def pair_spread(values):
    v = np.asarray(values, dtype=np.float64)
    differences = (v[:, None] - v[None, :])[np.triu_indices(len(v), 1)]
    return 1.4826 * float(np.median(np.abs(differences)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", default=STATISTICS_FILE)
    args = parser.parse_args()
    missing = [p for files in PHOTOGRAPHS.values() for p in files if not os.path.exists(p)]
    if missing:
        raise SystemExit(f"missing {missing[0]} (and {len(missing) - 1} more): "
                         f"apt-get install {' '.join(PHOTOGRAPHS)}")
    rng = np.random.default_rng(1)
    dark, colourfulness = [], []
    for files in PHOTOGRAPHS.values():
        for path in files:
            for k, frame in enumerate(frames(load(path), rng)):
                pixels = frame[::2, ::2].reshape(-1, 3)
                dark.append(dark_level(pixels))
                if k == 0:
                    colourfulness.append(log_colourfulness(pixels))
    w, m, s = two_part_mixture(dark)
    fitted = {
        "source": {"packages": sorted(PHOTOGRAPHS), "photographs": sum(map(len, PHOTOGRAPHS.values())),
                   "frames": len(dark), "script": "bench/companion/fit_natural_prior.py"},
        "dark_level": {"weights": [round(float(x), 6) for x in w], "means": [round(float(x), 6) for x in m],
                       "spreads": [round(float(x), 6) for x in s]},
        "colourfulness_pair_spread": round(pair_spread(colourfulness), 6),
    }
    with open(args.out, "w") as fh:
        json.dump(fitted, fh, indent=2)
        fh.write("\n")
    print(json.dumps(fitted, indent=2))


if __name__ == "__main__":
    main()
