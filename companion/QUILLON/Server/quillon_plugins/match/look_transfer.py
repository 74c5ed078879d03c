"""A look read off a graded frame of another scene, shrunk by how sure it is.

When the style shows another scene, its colours are mostly that scene's content
and only partly the look: copying its distribution (as the classical transfers
do) paints the reference with the other scene's colours. Only what ungraded
pictures rarely show is put down to the look, weighed against a prior of natural
picture statistics (see natural_prior):

- raised blacks: the style's darkest pixels above the black that nearly every
  photograph reaches, with the colour they show (faded and tinted shadows);
- colourfulness: the style's against the reference's, with the reference as a
  second sample of natural pictures, shrunk by how much two unrelated photographs
  differ.

Tone curves and colour casts in the mid-tones were tried the same way and did
more harm than good across varied pictures: the content decides them too much.
Saturation is scaled around each colour's own luma and the black lift is the same
for every input, so the grey axis keeps its order.
"""
from __future__ import annotations

import dataclasses
from typing import Optional

import numpy as np

from .luma import LUMA
from .natural_prior import (NaturalPrior, channel_dark_levels, dark_level, log_colourfulness, look_shift,
                            natural_prior, shrunk_difference)

# Prior spreads of the looks themselves: how far graders move each statistic.
BLACK_LIFT_SPREAD = 0.1  # display value of the lifted black
COLOURFULNESS_SPREAD = 0.3  # log factor of the saturation
SAMPLE_STEP = 2  # statistics read on every other row and column


@dataclasses.dataclass(frozen=True)
class Look:
    black: np.ndarray  # (3,) output of input black
    saturation: float

    def apply(self, colours: np.ndarray) -> np.ndarray:
        """Colours (N, 3): saturation around luma, then the black lifted to `black`."""
        y = (colours @ LUMA)[:, None]
        saturated = y + self.saturation * (colours - y)
        return self.black + (1.0 - self.black) * saturated


def _pixels(image):
    return np.asarray(image, dtype=np.float64)[::SAMPLE_STEP, ::SAMPLE_STEP].reshape(-1, 3)


def black_of(style_pixels: np.ndarray, prior: NaturalPrior) -> np.ndarray:
    """The lifted black (3,) the style shows beyond natural dark levels, with its tint."""
    lift = max(look_shift(dark_level(style_pixels), prior.dark_level, BLACK_LIFT_SPREAD), 0.0)
    if lift <= 0.0:
        return np.zeros(3)
    darkest = channel_dark_levels(style_pixels)
    # the darkest pixels' colour beyond their mean is the tint, scaled like the lift
    return np.clip(lift + (darkest - darkest.mean()) * (lift / max(darkest.max(), 1e-3)), 0.0, 0.5)


def estimate_look(ref: np.ndarray, style: np.ndarray, prior: Optional[NaturalPrior] = None) -> Look:
    """The Look that the style (H, W, 3) shows, judged against the reference and the prior."""
    prior = prior or natural_prior()
    ref_pixels, style_pixels = _pixels(ref), _pixels(style)
    black = black_of(style_pixels, prior)
    unlifted = (style_pixels - black) / (1.0 - black.mean())
    difference = log_colourfulness(unlifted) - log_colourfulness(ref_pixels)
    saturation = np.exp(shrunk_difference(difference, prior.colourfulness_pair_spread, COLOURFULNESS_SPREAD))
    return Look(black=black, saturation=float(saturation))


def transfer_look(ref: np.ndarray, style: np.ndarray, colours: np.ndarray) -> np.ndarray:
    """Colours (N, 3) with the style's look carried over as far as it can be told from content."""
    return estimate_look(ref, style).apply(colours)
