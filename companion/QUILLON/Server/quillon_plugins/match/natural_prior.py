"""What ungraded pictures look like, as a prior for reading a look off another scene.

A graded frame of another scene mixes the look with that scene's content. Which
part is the look is a question of how often natural pictures show what the style
shows: almost every photograph has some near-black pixels in at least one channel
(the "dark channel"), so a style whose darkest pixels sit well above black most
likely has lifted blacks; colourfulness, on the other hand, differs so much from
picture to picture that a difference to the reference says little about the look.

The numbers come from `natural_statistics.json`, fitted offline on photographs by
bench/companion/fit_natural_prior.py: the dark level as a two-part Gaussian mixture
(most photographs near zero, hazy or soft ones spread higher), and the typical
difference in log colourfulness between two unrelated photographs.
"""
from __future__ import annotations

import dataclasses
import functools
import json
import os

import numpy as np

from .luma import LUMA

STATISTICS_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "natural_statistics.json")
DARK_PERCENTILE = 0.5  # of the per-pixel smallest channel: the darkest pixels, minus stray ones


def dark_level(pixels: np.ndarray) -> float:
    """How far above black the darkest pixels of (N, 3) colours sit, in any channel."""
    return float(np.percentile(pixels.min(axis=1), DARK_PERCENTILE))


def channel_dark_levels(pixels: np.ndarray) -> np.ndarray:
    """The same per channel: the colour of the darkest pixels."""
    return np.percentile(pixels, DARK_PERCENTILE, axis=0)


def log_colourfulness(pixels: np.ndarray) -> float:
    """Log of the mean distance of (N, 3) colours from their own luma."""
    return float(np.log(np.abs(pixels - (pixels @ LUMA)[:, None]).mean() + 1e-4))


@dataclasses.dataclass(frozen=True)
class Mixture:
    """A one-dimensional Gaussian mixture."""
    weights: tuple
    means: tuple
    spreads: tuple


@dataclasses.dataclass(frozen=True)
class NaturalPrior:
    dark_level: Mixture
    colourfulness_pair_spread: float  # typical log colourfulness difference of two photographs


@functools.lru_cache(maxsize=1)
def natural_prior(path: str = STATISTICS_FILE) -> NaturalPrior:
    with open(path) as fh:
        data = json.load(fh)
    dark = data["dark_level"]
    return NaturalPrior(Mixture(tuple(dark["weights"]), tuple(dark["means"]), tuple(dark["spreads"])),
                        float(data["colourfulness_pair_spread"]))


def look_shift(observed: float, natural: Mixture, look_spread: float) -> float:
    """Posterior mean of a look's shift l of a statistic observed as natural + l.

    natural: the Mixture of the statistic over ungraded pictures; the shift has a
    zero-mean Gaussian prior of spread look_spread. Each mixture part explains the
    observation with its own likelihood and shrinks the excess over its mean by
    look_spread^2 / (look_spread^2 + its spread^2), so a value that natural
    pictures often show is mostly put down to content.
    """
    w, m, s = (np.asarray(a, dtype=np.float64) for a in (natural.weights, natural.means, natural.spreads))
    total = s * s + look_spread ** 2
    likelihood = w * np.exp(-0.5 * (observed - m) ** 2 / total) / np.sqrt(total)
    if likelihood.sum() <= 0.0:
        return 0.0
    share = likelihood / likelihood.sum()
    return float((share * look_spread ** 2 / total * (observed - m)).sum())


def shrunk_difference(difference: float, pair_spread: float, look_spread: float) -> float:
    """Posterior mean of a look's shift l of a statistic whose difference to the reference
    is l plus the content difference of two unrelated pictures (spread pair_spread)."""
    return look_spread ** 2 / (look_spread ** 2 + pair_spread ** 2) * difference
