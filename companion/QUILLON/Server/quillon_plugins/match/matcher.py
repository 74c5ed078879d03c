"""Colour look matching (placeholder: identity while the algorithm is built)."""
import dataclasses

import numpy as np

LUT_SIZE = 32


@dataclasses.dataclass
class MatchOutcome:
    lut: np.ndarray  # (n, n, n, 3) indexed [b][g][r] -> (R, G, B)
    mode: str
    confidence: float


def lattice(n=LUT_SIZE):
    v = np.linspace(0.0, 1.0, n)
    b, g, r = np.meshgrid(v, v, v, indexing="ij")
    return np.stack([r, g, b], axis=-1)


def match_look(ref, style, context=None):
    return MatchOutcome(lattice(), "identity", 0.0)
