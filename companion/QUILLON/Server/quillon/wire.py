"""MessagePack bodies in and out.

Requests are one MessagePack map, decoded within limits (see bounded_unpack):
texts as UTF-8 (a broken sequence becomes U+FFFD rather than failing the
request), bin objects as bytes, a "pixels" list of numbers as a float32 numpy
array and a "pixels" bin as a memoryview of the body. Answers are packed with floats as float 64 and byte strings as bin, which
is what the effect's decoder expects.
"""
from __future__ import annotations

from typing import Any

import msgpack

from .bounded_unpack import LimitExceeded, Limits, MalformedBody, TrailingBytes, unpack_bounded
from .errors import RequestError


def decode_request(body: bytes, limits: Limits = Limits()) -> dict:
    """The request map of a body, or RequestError saying why there is none."""
    if not body:
        raise RequestError("The request body is empty; expected one MessagePack map")
    try:
        request = unpack_bounded(body, limits)
    except LimitExceeded as exc:
        raise RequestError(f"The request is refused: {exc}") from None
    except TrailingBytes:
        raise RequestError("The request body holds more than one MessagePack object") from None
    except MalformedBody as exc:
        raise RequestError(f"The request body is not valid MessagePack ({exc})") from None
    if not isinstance(request, dict):
        raise RequestError(f"The request must be a MessagePack map, not {type(request).__name__}")
    return request


def _plain(value):
    """Hook for values msgpack does not know: numpy arrays and scalars become lists and numbers."""
    if hasattr(value, "tolist"):
        return value.tolist()
    raise TypeError(f"cannot send a value of type {type(value).__name__}")


def encode_answer(answer: dict[str, Any]) -> bytes:
    return msgpack.packb(answer, use_bin_type=True, use_single_float=False, default=_plain)
