"""The colour look of a style frame as a 32x32x32 LUT for a reference frame.

Two situations, told apart by the data:

- The style shows the reference's scene (the reference graded, or another framing
  of it): the style is located inside the reference, every covered pixel gives a
  colour pair, and a smooth map is fitted to the pairs (robustly, since edges and
  resampling give some bad pairs). Where the reference has colours the style does
  not cover, the coarse levels of the fit continue the look.
- The style shows something else: the look is read off the style only as far as
  the statistics of natural pictures tell it from content (see look_transfer).

The fit's confidence (how well the location matches, whether it matches in detail
beyond smooth shading, and how much of the style the map explains) blends between
the two, so a doubtful location falls back smoothly.
The result is clipped and kept free of darkening along the grey direction.
"""
from __future__ import annotations

import dataclasses
from typing import Optional

import numpy as np

from quillon.registry import CallContext

from .alignment import Placement, find_placement
from .correspondence import bilinear, pairs_under
from .lattice_fit import FINEST, ColourPairs, LocalAffineMap, fit_map, node_positions
from .look_transfer import transfer_look
from .lut_shaping import finish_lut

LUT_SIZE = 32
WORK_SIDE = 256

# Location score (luma cell correlation) and explained share of the pairs (R^2)
# below which a fit is not trusted, and above which it is fully trusted.
SCORE_RANGE = (0.7, 0.88)
# Detail correlation (alignment.detail_correlation) below which a location is taken for a chance
# fit of smooth pictures, and above which it is trusted; true locations score above 0.9.
DETAIL_RANGE = (0.5, 0.8)
EXPLAINED_RANGE = (0.6, 0.8)
FIT_STRENGTH = 20.0  # pull of each lattice level towards the coarser one, in pixels
OUTLIER_SCALE = 3.0  # residuals beyond this many robust spreads lose most of their weight


@dataclasses.dataclass
class MatchOutcome:
    lut: np.ndarray  # (n, n, n, 3) indexed [b][g][r] -> (R, G, B)
    mode: str  # "aligned" (same framing), "framed" (another framing), "look" (other scene)
    confidence: float


def smoothstep(value: float, low: float, high: float) -> float:
    t = np.clip((value - low) / (high - low), 0.0, 1.0)
    return float(t * t * (3.0 - 2.0 * t))


def resample(image: np.ndarray, side: int = WORK_SIDE) -> np.ndarray:
    """image (H, W, 3) bilinearly resampled to side x side the way the effect captures frames."""
    h, w = image.shape[:2]
    if (h, w) == (side, side):
        return image
    return bilinear(image, np.arange(side) * (w / side), np.arange(side) * (h / side))


def prepare(image: np.ndarray) -> np.ndarray:
    """Float64 RGB in 0..1 at the working size; NaN counts as black."""
    image = np.array(np.asarray(image)[..., :3], dtype=np.float64)
    np.nan_to_num(image, copy=False, nan=0.0, posinf=1.0, neginf=0.0)
    np.clip(image, 0.0, 1.0, out=image)
    return resample(image)


MAX_PAIRS = 32768  # pairs used by the fit; more change little and cost time


def fit_pairs(src: np.ndarray, dst: np.ndarray) -> tuple[LocalAffineMap, float]:
    """Robust smooth map src -> dst and the share of the pairs' variation it explains."""
    if len(src) > MAX_PAIRS:  # an even spread of the pairs holds the same colours
        keep = np.linspace(0, len(src) - 1, MAX_PAIRS).astype(np.int64)
        src, dst = src[keep], dst[keep]
    pairs = ColourPairs(src, dst)
    weights = np.ones(len(src))
    colour_map = fit_map(pairs, weights, FIT_STRENGTH)
    fitted = colour_map.at_points(pairs.centres, pairs.tents(FINEST))[0][pairs.bin_of]
    residual = np.sqrt(((fitted - dst) ** 2).sum(axis=1))
    spread = 1.4826 * np.median(residual) + 2e-3
    weights = 1.0 / (1.0 + (residual / (OUTLIER_SCALE * spread)) ** 2)
    colour_map = fit_map(pairs, weights, FIT_STRENGTH)
    total = ((dst - dst.mean(axis=0)) ** 2).sum()
    explained = 1.0 - (residual ** 2).sum() / max(total, 1e-12)
    return colour_map, explained


def locate(ref: np.ndarray, style: np.ndarray) -> tuple[np.ndarray, np.ndarray, Placement, str]:
    """Colour pairs (ref -> style) of the shared scene, the placement found and the mode,
    trying both ways round: the style inside the reference, then the reference inside the style."""
    placement = find_placement(ref, style)
    src, dst = pairs_under(ref, style, placement)
    mode = "aligned" if placement.fx > 0.99 and placement.fy > 0.99 else "framed"
    if placement.score < SCORE_RANGE[0]:
        reverse = find_placement(style, ref, candidates=2)
        if reverse.score > placement.score:
            dst, src = pairs_under(style, ref, reverse)
            placement, mode = reverse, "framed"
    return src, dst, placement, mode


def match_look(ref: np.ndarray, style: np.ndarray, context: Optional[CallContext] = None) -> MatchOutcome:
    """MatchOutcome with the LUT that gives the reference the style's look."""
    context = context or CallContext()
    ref, style = prepare(ref), prepare(style)
    grid = node_positions(LUT_SIZE)
    context.report_progress(0.1)
    context.check_abort()

    src, dst, placement, mode = locate(ref, style)
    confidence = smoothstep(placement.score, *SCORE_RANGE) * smoothstep(placement.detail, *DETAIL_RANGE)
    context.report_progress(0.4)
    context.check_abort()

    fitted = None
    if confidence > 0.0 and len(src) >= 64:
        colour_map, explained = fit_pairs(src, dst)
        confidence *= smoothstep(explained, *EXPLAINED_RANGE)
        if confidence > 0.0:
            fitted = colour_map.on_grid(LUT_SIZE)[0]
    context.report_progress(0.8)
    context.check_abort()

    if confidence >= 1.0:
        lut = fitted
    else:
        look = transfer_look(ref, style, grid)
        lut = look if fitted is None else confidence * fitted + (1.0 - confidence) * look
        if confidence <= 0.0:
            mode = "look"
    return MatchOutcome(finish_lut(lut.reshape(LUT_SIZE, LUT_SIZE, LUT_SIZE, 3)), mode, confidence)
