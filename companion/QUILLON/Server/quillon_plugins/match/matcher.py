"""The colour look of a style frame as a 32x32x32 LUT for a reference frame.

Two situations, told apart by the data:

- The style shows the reference's scene (the reference graded, or another framing
  of it): the style is located inside the reference or the reference inside the
  style, whichever the evidence favours (never the order of the searches),
  every pixel of the shared scene gives a colour pair, and a smooth map is fitted
  to the pairs (robustly, since edges and resampling give some bad pairs). Where the reference has colours the style does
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
import functools
from typing import Optional

import numpy as np
from scipy import ndimage

from quillon.registry import CallContext

from .alignment import Placement, PlacementSearch, find_shift
from .correspondence import bilinear, pairs_under, roughness
from .light import light_field, relit
from .luma import luma
from .lattice_fit import FINEST, ColourPairs, LocalAffineMap, fit_map, node_positions
from .look_transfer import transfer_look
from .lut_shaping import finish_lut

LUT_SIZE = 32
WORK_SIDE = 256

# Location score (luma cell correlation) and explained share of the pairs (R^2)
# below which a fit is not trusted, and above which it is fully trusted.
SCORE_RANGE = (0.7, 0.88)
# Detail correlation (alignment.detail_correlation) below which a location is taken for a chance
# fit of smooth pictures, and above which it is trusted. True locations of compressed frames
# score 0.95 or more (development set, 400 cases); a clear sky placed in the wrong part of
# another sky scored 0.9 with its shading matching to 0.997, so a location needs more detail
# than that before its colours are taken for the look.
DETAIL_RANGE = (0.9, 0.97)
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


def robust_fit(pairs: ColourPairs, dst: np.ndarray, weights: np.ndarray) -> tuple[LocalAffineMap, np.ndarray]:
    """The map fitted once, then again with the pairs it misfits by far weighted down;
    also the first fit's residuals."""
    colour_map = fit_map(pairs, weights, FIT_STRENGTH)
    fitted = colour_map.at_points(pairs.centres, pairs.tents(FINEST))[0][pairs.bin_of]
    residual = np.sqrt(((fitted - dst) ** 2).sum(axis=1))
    spread = 1.4826 * np.median(residual) + 2e-3
    weights = weights / (1.0 + (residual / (OUTLIER_SCALE * spread)) ** 2)
    return fit_map(pairs, weights, FIT_STRENGTH), residual


LIGHT_ROUNDS = 3  # fits of a stiff map and the light field, in turn
LIGHT_LATTICE = 5  # finest lattice of the stiff map, too coarse to follow a light from place to place


def stiff_fit(pairs: ColourPairs, weights: np.ndarray) -> np.ndarray:
    """Predictions (N, 3) of a map too stiff to follow a light from place to place."""
    stiff = fit_map(pairs, weights, FIT_STRENGTH, LIGHT_LATTICE)
    return stiff.at_points(pairs.centres, pairs.tents(LIGHT_LATTICE))[0][pairs.bin_of]


def without_light(pairs: ColourPairs, weights: np.ndarray, where: np.ndarray) -> ColourPairs:
    """The pairs with the light field taken out of their targets that a stiff colour map
    leaves in them."""
    dst = pairs.y_given
    total = np.zeros(len(dst))
    relit_pairs = pairs
    for _ in range(LIGHT_ROUNDS):
        predicted = stiff_fit(relit_pairs, weights)
        field = light_field(where, predicted, relit_pairs.y_given, weights, STATISTICS_STEP)
        if field is None:
            break
        total += field
        relit_pairs = pairs.with_targets(relit(dst, total))
    return relit_pairs


ROUGHNESS_CLASSES = 8  # groups of pairs by roughness, for how the misfit grows with it
STATISTICS_STEP = 4  # every so many pairs give the roughness classes and the light field


def roughness_weights(rough: np.ndarray, misfit: np.ndarray) -> np.ndarray:
    """Weights a / (a + b rough) of pairs of squared roughness rough and squared misfit
    misfit, where a + b rough is the misfit's typical growth with roughness (medians over
    classes of pairs, fitted with a, b >= 0). Pairs of two compressed or slightly
    misplaced frames misfit more at edges and block seams, and weigh less there; pairs of
    an exact before/after frame do not, and keep their full weight wherever they are."""
    sample = slice(None, None, STATISTICS_STEP)
    rough_sample, misfit_sample = rough[sample], misfit[sample]
    classes = np.array_split(np.argsort(rough_sample), ROUGHNESS_CLASSES)
    x = np.array([rough_sample[c].mean() for c in classes])
    y = np.array([np.median(misfit_sample[c]) for c in classes])
    b = max(float(np.polyfit(x, y, 1)[0]), 0.0) if np.ptp(x) > 0.0 else 0.0
    a = max(float(np.median(y - b * x)), 1e-8)
    return a / (a + b * rough)


def fit_pairs(src: np.ndarray, dst: np.ndarray, rough: np.ndarray,
              where: np.ndarray) -> tuple[LocalAffineMap, float]:
    """Robust smooth map src -> dst and the share of the pairs' variation it explains;
    rough: each pair's squared roughness (correspondence.roughness of both frames); where:
    each pair's place in the reference frame (0..1), for a light that changes across it."""
    if len(src) > MAX_PAIRS:  # an even spread of the pairs holds the same colours
        keep = np.linspace(0, len(src) - 1, MAX_PAIRS).astype(np.int64)
        src, dst, rough, where = src[keep], dst[keep], rough[keep], where[keep]
    pairs = ColourPairs(src, dst)
    predicted = stiff_fit(pairs, np.ones(len(src)))
    weights = roughness_weights(rough, ((predicted - dst) ** 2).sum(axis=1))
    pairs = without_light(pairs, weights, where)
    dst = pairs.y_given
    colour_map, residual = robust_fit(pairs, dst, weights)
    share = weights / weights.sum()
    total = (share[:, None] * (dst - share @ dst) ** 2).sum()
    explained = 1.0 - (share * residual ** 2).sum() / max(total, 1e-12)
    return colour_map, explained


# Spread of the Gaussian that smooths both frames before the pairs of another framing are taken,
# in pixels of the frame that samples the scene more coarsely (the finer one is smoothed over the
# same part of the scene). The pixels of a compressed frame carry the codec's noise, and noise on
# the fit's input side flattens the fitted look (regression dilution); averaging both frames over
# the same small neighbourhood takes most of it out and leaves flat regions' colours as they are.
# On the development set's compressed frames 0.7 lowered the mean error by 0.03-0.05 dE00,
# 0.5 and 1.0 less.
PAIR_SMOOTHING = 0.7


class Frames:
    """The two working frames, each with its pixels' roughness as a fourth channel, and the
    reference with its pixels' places (x, y in 0..1) as fifth and sixth."""

    def __init__(self, ref: np.ndarray, style: np.ndarray) -> None:
        self.ref, self.style = ref, style
        h, w = ref.shape[:2]
        y, x = np.mgrid[0:h, 0:w]
        self.rough_ref = np.concatenate([ref, roughness(ref)[..., None], (x / (w - 1.0))[..., None],
                                         (y / (h - 1.0))[..., None]], axis=2)
        self.rough_style = np.concatenate([style, roughness(style)[..., None]], axis=2)
        self._smoothed = {}

    def smoothed(self, is_style: bool, spread: tuple[float, float]) -> np.ndarray:
        """One frame with its colours smoothed by (rows, columns) spreads (kept for other candidates)."""
        key = (is_style, round(spread[0], 2), round(spread[1], 2))
        if key not in self._smoothed:
            frame = self.rough_style if is_style else self.rough_ref
            colours = ndimage.gaussian_filter(frame[..., :3], (spread[0], spread[1], 0), mode="nearest", truncate=3.0)
            self._smoothed[key] = np.concatenate([colours, frame[..., 3:]], axis=2)
        return self._smoothed[key]

    def smoothed_for(self, placement: Placement, around: bool) -> tuple[np.ndarray, np.ndarray]:
        """(reference, style) smoothed over the same part of the scene (PAIR_SMOOTHING) for a
        placement of the style inside the reference (or, around, of the reference inside the
        style), whose scale is the outer frame's pixels per inner pixel."""
        scales = (placement.fy, placement.fx)
        outer = self.smoothed(around, tuple(PAIR_SMOOTHING * max(scale, 1.0) for scale in scales))
        inner = self.smoothed(not around, tuple(PAIR_SMOOTHING / min(scale, 1.0) for scale in scales))
        return (inner, outer) if around else (outer, inner)


def same_framing(placement: Placement) -> bool:
    return min(placement.fx, placement.fy) > 0.99 and max(abs(placement.tx), abs(placement.ty)) < 2.0


@dataclasses.dataclass
class Pairs:
    """Colour pairs (reference -> style) of the scene both frames show."""
    src: np.ndarray
    dst: np.ndarray
    rough: np.ndarray  # squared roughness of both frames around each pair
    where: np.ndarray  # each pair's place in the reference (x, y in 0..1)


@dataclasses.dataclass
class Location:
    """A placement of the two frames against each other, how sure it is, and the colour pairs
    it gives (taken when first asked for: most candidates are never fitted)."""
    frames: Frames
    placement: Placement
    around: bool = False  # the reference placed inside the style, not the style inside the reference

    @property
    def mode(self) -> str:
        return "aligned" if same_framing(self.placement) else "framed"

    @functools.cached_property
    def pairs(self) -> Pairs:
        """A before/after pair of the same framing keeps its exact pixels."""
        frames, placement = self.frames, self.placement
        if self.mode == "aligned":
            ref, style = frames.rough_ref, frames.rough_style
        else:
            ref, style = frames.smoothed_for(placement, self.around)
        if self.around:
            dst, src = pairs_under(style, ref, placement)
        else:
            src, dst = pairs_under(ref, style, placement)
        return Pairs(src[:, :3], dst[:, :3], src[:, 3] ** 2 + dst[:, 3] ** 2, src[:, 4:6])

    @property
    def trust(self) -> float:
        return smoothstep(self.placement.score, *SCORE_RANGE) * smoothstep(self.placement.detail, *DETAIL_RANGE)


# A placement this good in score and detail is not bettered by another search.
CERTAIN = (0.99, 0.97)
# A window search whose coarse scan scores below this is not refined: true windows of the
# development set scan at 0.8 or more, other scenes at 0.3 to 0.9.
COARSE_FLOOR = 0.7


def located_across(frames: Frames) -> Optional[Location]:
    """Each frame showing part of the other, as the frames of a pan."""
    placement = find_shift(frames.ref, frames.style)
    return None if placement is None else Location(frames, placement)


def certain(location: Location) -> bool:
    return location.placement.score >= CERTAIN[0] and location.placement.detail >= CERTAIN[1]


def locate(frames: Frames) -> list[Location]:
    """The candidate locations of the shared scene, most trusted first: the style inside
    the reference, the reference inside the style, and each showing part of the other.
    The two window searches are refined in the order their coarse scans favour (a hopeless
    scan is not refined), and a near-certain location ends the search."""
    inside = PlacementSearch(luma(frames.ref), luma(frames.style))
    around = PlacementSearch(luma(frames.style), luma(frames.ref))
    found = []
    for candidates, search in zip((3, 2), sorted((inside, around), key=PlacementSearch.coarse_score, reverse=True)):
        if search.coarse_score() < COARSE_FLOOR:
            break
        found.append(Location(frames, search.placement(candidates), around=search is around))
        if certain(found[-1]):
            return found
    across = located_across(frames)
    if across is not None:
        found.append(across)
    return sorted(found, key=lambda c: (c.trust, c.placement.score + c.placement.detail), reverse=True)


def match_look(ref: np.ndarray, style: np.ndarray, context: Optional[CallContext] = None) -> MatchOutcome:
    """MatchOutcome with the LUT that gives the reference the style's look."""
    context = context or CallContext()
    ref, style = prepare(ref), prepare(style)
    grid = node_positions(LUT_SIZE)
    context.report_progress(0.1)
    context.check_abort()

    candidates = locate(Frames(ref, style))
    context.report_progress(0.4)
    context.check_abort()

    fitted, confidence, mode = None, 0.0, "look"
    for candidate in candidates:
        if candidate.trust <= 0.0 or candidate.trust <= confidence or len(candidate.pairs.src) < 64:
            continue
        pairs = candidate.pairs
        colour_map, explained = fit_pairs(pairs.src, pairs.dst, pairs.rough, pairs.where)
        trusted = candidate.trust * smoothstep(explained, *EXPLAINED_RANGE)
        if trusted > confidence:
            fitted, confidence, mode = colour_map, trusted, candidate.mode
    if fitted is not None:
        fitted = fitted.on_grid(LUT_SIZE)[0]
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
