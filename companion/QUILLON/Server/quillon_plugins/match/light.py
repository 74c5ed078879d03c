"""A light that changes across the frame differently in the two frames.

The frames of a clip are lit as they were shot: the light drifts across the
scene, a lens darkens the corners, a lamp makes a spot. A style of the same
scene under another light gives colour pairs that disagree with each other
from place to place, and a colour map cannot follow that: fitted as it stands,
it mixes the lights into the look. So the pairs' brightness misfit is modelled
as a smooth field over the frame (a quadratic surface of the log of linear
luminance), and the style's side of every pair is relit by it before the look
is fitted again. The field is set to no change at the frame's centre: the light
where the camera points counts as the reference's own, the falloff towards the
corners and the drift towards a side do not.
"""
from __future__ import annotations

import numpy as np

from .luma import LUMA

# A field whose spread over the pairs stays under this (log gain) is no light change.
NO_CHANGE = 0.02
DARKEST = 0.01  # linear luminance below which a pair tells too little about the light
BRIGHTEST = 0.9  # and above which it may be clipped


def to_linear(display: np.ndarray) -> np.ndarray:
    return np.where(display <= 0.04045, display / 12.92, ((display + 0.055) / 1.055) ** 2.4)


def to_display(linear: np.ndarray) -> np.ndarray:
    linear = np.clip(linear, 0.0, 1.0)
    return np.where(linear <= 0.0031308, 12.92 * linear, 1.055 * linear ** (1.0 / 2.4) - 0.055)


def surface_basis(where: np.ndarray) -> np.ndarray:
    """(N, 6) quadratic terms of positions (N, 2) in 0..1."""
    x, y = where[:, 0] - 0.5, where[:, 1] - 0.5
    return np.stack([np.ones_like(x), x, y, x * y, x * x, y * y], axis=1)


def light_field(where: np.ndarray, predicted: np.ndarray, observed: np.ndarray, weights: np.ndarray,
                step: int = 1) -> np.ndarray | None:
    """Log gain (N,) of the light on the style's side of each pair against the colour map's
    prediction, smooth over the frame and zero at its centre; None when it is flat.
    Fitted on every step-th pair (a six-term surface needs few)."""
    sample = slice(None, None, step)
    seen, wanted = to_linear(observed[sample]) @ LUMA, to_linear(np.clip(predicted[sample], 0.0, 1.0)) @ LUMA
    usable = (np.minimum(seen, wanted) > DARKEST) & (np.maximum(seen, wanted) < BRIGHTEST)
    if usable.sum() < 64:
        return None
    basis = surface_basis(where[sample][usable])
    w = np.sqrt(weights[sample][usable])[:, None]
    ratio = np.log(seen[usable] / wanted[usable])
    coefficients = np.linalg.lstsq(basis * w, ratio * w[:, 0], rcond=None)[0]
    field = surface_basis(where)[:, 1:] @ coefficients[1:]
    return field if field.std() > NO_CHANGE else None


def relit(colours: np.ndarray, field: np.ndarray) -> np.ndarray:
    """Colours (N, 3) with the log gain field (N,) taken out of their linear light."""
    return to_display(to_linear(colours) * np.exp(-field)[:, None])
