"""A conservative look transfer between frames of different scenes.

When the style shows another scene, its colours are mostly that scene's content
and only partly the look: copying its distribution (as the classical transfers
do) paints the reference with the other scene's colours. What carries over is
taken with small strengths instead: each channel's mid-tone quantiles move a
tenth of the way towards the style's, and colourfulness a third of the way
(bounded), so that a strong look shows a little and a content difference does
little harm. The curves are monotone, so the grey axis cannot invert.
"""
import numpy as np
from scipy.interpolate import PchipInterpolator

LUMA = np.array([0.2126, 0.7152, 0.0722])

# Quantile knots of the per-channel tone curves and how far each moves towards the style.
KNOTS = np.array([0.005, 0.1, 0.5, 0.9, 0.995])
KNOT_STRENGTH = np.array([0.0, 0.1, 0.1, 0.1, 0.0])
# Colourfulness: the ratio of mean chroma, taken to this power and bounded.
CHROMA_STRENGTH = 0.3
CHROMA_LIMITS = (0.6, 1.6)


def channel_curve(ref_values, style_values):
    """Monotone map of one channel: the reference's quantiles moved part of the way to the style's."""
    x = np.quantile(ref_values, KNOTS)
    y = x + KNOT_STRENGTH * (np.quantile(style_values, KNOTS) - x)
    keep = np.r_[True, np.diff(x) > 1e-4]
    x, y = x[keep], np.maximum.accumulate(y[keep])
    if len(x) < 2:  # a flat channel: shift only
        return lambda v: v + (y[0] - x[0])
    inner = PchipInterpolator(x, y, extrapolate=False)

    def curve(v):
        out = inner(np.clip(v, x[0], x[-1]))
        out = np.where(v < x[0], v + (y[0] - x[0]), out)
        return np.where(v > x[-1], v + (y[-1] - x[-1]), out)

    return curve


def mean_chroma(pixels):
    return float(np.abs(pixels - (pixels @ LUMA)[:, None]).mean())


def transfer_look(ref_pixels, style_pixels, colours):
    """Colours (N, 3) with the look carried over from style to reference, conservatively."""
    out = np.stack([channel_curve(ref_pixels[:, c], style_pixels[:, c])(colours[:, c]) for c in range(3)], axis=1)
    ratio = max(mean_chroma(style_pixels), 1e-4) / max(mean_chroma(ref_pixels), 1e-4)
    saturation = np.clip(ratio ** CHROMA_STRENGTH, *CHROMA_LIMITS)
    y = (out @ LUMA)[:, None]
    return y + saturation * (out - y)
