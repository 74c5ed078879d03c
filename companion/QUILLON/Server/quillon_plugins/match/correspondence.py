"""Colour pairs of two frames of the same scene: reference colour -> style colour.

Once the style is placed inside the reference, every reference pixel under the
style window has a partner: the style sampled (bilinearly) where that pixel
falls. The style usually samples the scene more densely there (it is the zoomed
frame), so interpolating it is the more faithful direction.
"""
from __future__ import annotations

import numpy as np

from .alignment import Placement


def bilinear(image: np.ndarray, x: np.ndarray, y: np.ndarray) -> np.ndarray:
    """image (H, W, C) sampled at the grid x (W') by y (H') of fractional pixel positions."""
    h, w = image.shape[:2]
    x = np.clip(x, 0.0, w - 1.0)
    y = np.clip(y, 0.0, h - 1.0)
    x0, y0 = x.astype(np.int64), y.astype(np.int64)
    x1, y1 = np.minimum(x0 + 1, w - 1), np.minimum(y0 + 1, h - 1)
    fx = (x - x0)[None, :, None]
    fy = (y - y0)[:, None, None]
    top = y0.min()
    rows = image[top:y1.max() + 1]  # only the rows the samples touch
    across = rows[:, x0] * (1.0 - fx) + rows[:, x1] * fx
    return across[y0 - top] * (1.0 - fy) + across[y1 - top] * fy


def pairs_under(ref: np.ndarray, style: np.ndarray, placement: Placement) -> tuple[np.ndarray, np.ndarray]:
    """(ref values, style values), (N, C) each, for the reference pixels the style covers."""
    h, w = style.shape[:2]
    cols = np.arange(ref.shape[1])
    rows = np.arange(ref.shape[0])
    sx = (cols - placement.tx) / placement.fx
    sy = (rows - placement.ty) / placement.fy
    keep_x = cols[(sx >= 0.0) & (sx <= w - 1.0)]
    keep_y = rows[(sy >= 0.0) & (sy <= h - 1.0)]
    if len(keep_x) < 2 or len(keep_y) < 2:
        return np.empty((0, ref.shape[2])), np.empty((0, style.shape[2]))
    src = ref[keep_y][:, keep_x]
    dst = bilinear(style, sx[keep_x], sy[keep_y])
    return src.reshape(-1, ref.shape[2]), dst.reshape(-1, style.shape[2])


def roughness(image: np.ndarray) -> np.ndarray:
    """(H, W) strength of the colour gradient around each pixel of image (H, W, 3).

    Edges, texture, block seams and the colour fringes of subsampled chroma all
    show as gradients, and their pairs are the ones a slightly wrong placement or
    a compressed frame spoils; flat regions give clean pairs.
    """
    gradient = np.zeros(image.shape[:2])
    across = np.diff(image, axis=1) ** 2
    down = np.diff(image, axis=0) ** 2
    gradient[:, 1:] += across.sum(axis=2)
    gradient[:, :-1] += across.sum(axis=2)
    gradient[1:] += down.sum(axis=2)
    gradient[:-1] += down.sum(axis=2)
    return np.sqrt(0.25 * gradient)
