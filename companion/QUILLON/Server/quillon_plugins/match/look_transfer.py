"""A conservative look transfer between frames of different scenes.

When the style shows another scene, its colours are mostly that scene's content
and only partly the look: copying its distribution (as the classical transfers
do) paints the reference with the other scene's colours, and even a fraction of
a tone-curve or colour-cast transfer does harm as often as good across varied
pictures. What carries over reliably is colourfulness: the reference's chroma is
scaled a fifth of the way (in log terms) towards the style's, within bounds.
Scaling chroma around each colour's own luma leaves the grey axis untouched.
"""
import numpy as np

from .luma import LUMA

CHROMA_STRENGTH = 0.2  # exponent applied to the style / reference chroma ratio
CHROMA_LIMITS = (0.8, 1.25)


def mean_chroma(pixels):
    return float(np.abs(pixels - (pixels @ LUMA)[:, None]).mean())


def saturation_factor(ref_pixels, style_pixels):
    ratio = max(mean_chroma(style_pixels), 1e-4) / max(mean_chroma(ref_pixels), 1e-4)
    return float(np.clip(ratio ** CHROMA_STRENGTH, *CHROMA_LIMITS))


def transfer_look(ref_pixels, style_pixels, colours):
    """Colours (N, 3) with the style's look carried over conservatively."""
    y = (colours @ LUMA)[:, None]
    return y + saturation_factor(ref_pixels, style_pixels) * (colours - y)
