"""The plug-in function "match": arguments in, LUT answer out.

args:   {"instance_id": text, "params": {"ref_image": IMAGE, "style_image": IMAGE}}
output: {"result": {"lut": [98,304 numbers], "lut_size": 32, "mode": text, "confidence": number}}
The LUT lists the output (R, G, B) of every grid point, red index fastest, then
green, then blue; grid index i stands for the input value i / 31.
"""
from __future__ import annotations

from typing import Any

import numpy as np

from quillon.errors import ArgumentError
from quillon.images import image_from_value
from quillon.registry import CallContext

from .matcher import match_look

MIN_SIDE = 8


def _image(params: dict, key: str) -> np.ndarray:
    image = image_from_value(params.get(key), key)[..., :3]
    if min(image.shape[:2]) < MIN_SIDE:
        raise ArgumentError(f"{key}: {image.shape[1]}x{image.shape[0]} is too small (at least {MIN_SIDE}x{MIN_SIDE})")
    return image


def prepare_match(args: Any) -> tuple[np.ndarray, np.ndarray]:
    if not isinstance(args, dict):
        raise ArgumentError(f"match expects a map of arguments, got {type(args).__name__}")
    params = args.get("params")
    if not isinstance(params, dict):
        raise ArgumentError("match: 'params' is missing or is not a map")
    return _image(params, "ref_image"), _image(params, "style_image")


def warm_up_match() -> None:
    """One match on a small synthetic pair: loads what the first real match would."""
    ramp = np.linspace(0.0, 1.0, 64)
    picture = np.stack(np.broadcast_arrays(ramp[None, :], ramp[:, None], 0.5 + 0.0 * ramp[None, :]), axis=-1)
    match_look(picture, picture ** 1.2)


def run_match(images: tuple[np.ndarray, np.ndarray], context: CallContext) -> dict[str, Any]:
    ref, style = images
    outcome = match_look(ref, style, context)
    # [b][g][r] order flattened is red fastest. Kept as a float32 array until the
    # answer is packed (as a list of numbers), so a waiting result stays small.
    lut = np.ascontiguousarray(outcome.lut, dtype=np.float32).reshape(-1)
    return {"result": {"lut": lut, "lut_size": int(outcome.lut.shape[0]),
                       "mode": outcome.mode, "confidence": round(float(outcome.confidence), 4)}}
