"""MessagePack bodies in and out.

Requests are one MessagePack map. Texts are decoded as UTF-8 (a broken sequence
becomes U+FFFD rather than failing the request), bin objects stay bytes. Answers
are packed with floats as float 64 and byte strings as bin, which is what the
effect's decoder expects.
"""
import msgpack

from .errors import RequestError


def decode_request(body):
    """The request map of a body, or RequestError saying why there is none."""
    if not body:
        raise RequestError("The request body is empty; expected one MessagePack map")
    try:
        request = msgpack.unpackb(body, raw=False, strict_map_key=False,
                                  unicode_errors="replace")
    except msgpack.ExtraData:
        raise RequestError("The request body holds more than one MessagePack object") from None
    except (ValueError, TypeError, msgpack.UnpackException, RecursionError) as exc:
        detail = f"{type(exc).__name__}: {exc}" if str(exc) else type(exc).__name__
        raise RequestError(f"The request body is not valid MessagePack ({detail})") from None
    if not isinstance(request, dict):
        raise RequestError(f"The request must be a MessagePack map, not {type(request).__name__}")
    return request


def _plain(value):
    """Hook for values msgpack does not know: numpy arrays and scalars become lists and numbers."""
    if hasattr(value, "tolist"):
        return value.tolist()
    raise TypeError(f"cannot send a value of type {type(value).__name__}")


def encode_answer(answer):
    return msgpack.packb(answer, use_bin_type=True, use_single_float=False, default=_plain)
