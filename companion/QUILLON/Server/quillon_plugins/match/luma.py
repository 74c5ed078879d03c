"""Luma of display-encoded RGB (Rec.709 weights), the brightness measure used throughout."""
from __future__ import annotations

import numpy as np

LUMA = np.array([0.2126, 0.7152, 0.0722])


def luma(image: np.ndarray) -> np.ndarray:
    return image @ LUMA
