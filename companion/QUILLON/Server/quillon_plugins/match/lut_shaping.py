"""Finishing a LUT: outputs inside 0..1, and no darkening along the grey direction.

Raising all three inputs together must never make the output darker, or grades
band and invert in gradients. Grid points are visited in order of their
smallest index, so each one's predecessor along (1, 1, 1) is final when it is
reached; a point darker than its predecessor is lifted equally in all channels
(which keeps its hue), and what a channel cannot take above 1 goes to the others.
"""
from __future__ import annotations

import functools

import numpy as np

from .luma import LUMA


@functools.lru_cache(maxsize=4)
def _diagonal_steps(n):
    """For each t = 1..n-1: flat indices of the points whose smallest index is t, and of their predecessors."""
    b, g, r = np.meshgrid(np.arange(n), np.arange(n), np.arange(n), indexing="ij")
    smallest = np.minimum(np.minimum(b, g), r).ravel()
    flat = np.arange(n ** 3)
    steps = []
    for t in range(1, n):
        points = flat[smallest == t]
        steps.append((points, points - (n * n + n + 1)))
    return steps


def _lift(colours, target_luma):
    """Adds grey to colours (M, 3) until their luma reaches target (M,), within 0..1."""
    for _ in range(3):
        missing = target_luma - colours @ LUMA
        room = colours < 1.0
        weight = (room * LUMA).sum(axis=1)
        active = (missing > 0.0) & (weight > 0.0)
        if not active.any():
            break
        step = np.where(active, missing / np.maximum(weight, 1e-12), 0.0)
        colours = np.minimum(colours + room * step[:, None], 1.0)
    return colours


def finish_lut(lut: np.ndarray) -> np.ndarray:
    """(n, n, n, 3) LUT clipped to 0..1 with luma non-decreasing along every (1, 1, 1) step."""
    n = lut.shape[0]
    flat = np.clip(np.asarray(lut, dtype=np.float64).reshape(-1, 3), 0.0, 1.0)
    luma = flat @ LUMA
    for points, before in _diagonal_steps(n):
        low = luma[points] < luma[before]
        if low.any():
            fix, need = points[low], luma[before][low]
            flat[fix] = _lift(flat[fix], need)
            luma[fix] = np.maximum(flat[fix] @ LUMA, need)
    return flat.reshape(lut.shape)
