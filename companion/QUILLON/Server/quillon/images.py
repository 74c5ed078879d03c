"""Reading the image dictionary that the effect sends into a numpy array.

An image dictionary holds "width", "height", "channels", "bit_depth" and "pixels";
"pixels" is a bin of little-endian float32 samples (any bit depth but 8), a bin of
bytes (bit depth 8), or a list of numbers (which the body decoder delivers as a
float32 array). Samples are interleaved, rows top to bottom.

The largest image accepted has MAX_PIXELS pixels of up to MAX_CHANNELS channels;
the body decoder refuses longer pixel lists before it builds them.
"""
from __future__ import annotations

from typing import Any

import numpy as np

from .errors import ArgumentError

MAX_SIDE = 8192
MAX_PIXELS = 2048 * 2048
MAX_CHANNELS = 4
MAX_SAMPLES = MAX_PIXELS * MAX_CHANNELS


def _int_field(value, key, name):
    field = value.get(key)
    if isinstance(field, bool) or not isinstance(field, int):
        raise ArgumentError(f"{name}: '{key}' must be an integer, got {type(field).__name__}")
    return field


def _samples(pixels, bit_depth, name):
    if isinstance(pixels, (bytes, bytearray, memoryview)):
        if bit_depth == 8:
            return np.frombuffer(pixels, dtype=np.uint8).astype(np.float32) / 255.0
        if len(pixels) % 4:
            raise ArgumentError(f"{name}: float pixels must be a multiple of 4 bytes, got {len(pixels)}")
        return np.frombuffer(pixels, dtype="<f4").astype(np.float32)
    if isinstance(pixels, np.ndarray) and pixels.ndim == 1 and pixels.dtype.kind == "f":
        samples = pixels.astype(np.float32, copy=False)
        return samples / 255.0 if bit_depth == 8 else samples
    if isinstance(pixels, list):
        if not all(isinstance(x, (int, float)) and not isinstance(x, bool) for x in pixels):
            raise ArgumentError(f"{name}: 'pixels' list must hold only numbers")
        scale = 255.0 if bit_depth == 8 else 1.0
        return np.asarray(pixels, dtype=np.float64).astype(np.float32) / scale
    raise ArgumentError(f"{name}: 'pixels' must be binary or a list of numbers, got {type(pixels).__name__}")


def image_from_value(value: Any, name: str, min_channels: int = 3) -> np.ndarray:
    """(height, width, channels) float32 array of an image dictionary; ArgumentError when malformed."""
    if not isinstance(value, dict):
        raise ArgumentError(f"{name} is missing or is not an image dictionary (got {type(value).__name__})")
    width, height = _int_field(value, "width", name), _int_field(value, "height", name)
    channels, bit_depth = _int_field(value, "channels", name), _int_field(value, "bit_depth", name)
    if not (0 < width <= MAX_SIDE and 0 < height <= MAX_SIDE):
        raise ArgumentError(f"{name}: size {width}x{height} is outside 1..{MAX_SIDE}")
    if width * height > MAX_PIXELS:
        raise ArgumentError(f"{name}: {width}x{height} is larger than the largest image accepted "
                            f"({MAX_PIXELS} pixels)")
    if not min_channels <= channels <= MAX_CHANNELS:
        raise ArgumentError(f"{name}: {channels} channels; expected {min_channels} to {MAX_CHANNELS}")
    if "pixels" not in value:
        raise ArgumentError(f"{name}: 'pixels' is missing")
    samples = _samples(value["pixels"], bit_depth, name)
    expected = width * height * channels
    if samples.size != expected:
        raise ArgumentError(f"{name}: {samples.size} samples for {width}x{height}x{channels}; expected {expected}")
    return samples.reshape(height, width, channels)
