"""The bounded MessagePack reader decodes what msgpack packs, the way msgpack would,
and turns number lists under "pixels" into float32 arrays."""
import msgpack
import numpy as np
import pytest

from quillon.bounded_unpack import LimitExceeded, Limits, MalformedBody, unpack_bounded

ROUND_TRIPS = [None, True, False, 0, 127, 128, -1, -32, -33, -129, 255, 256, 65535, 65536,
               2**32, 2**64 - 1, -2**63, 1.5, -0.0, float("inf"),
               "", "héllo", "x" * 31, "y" * 70000, b"", b"\x00" * 300, b"z" * 70000,
               [], [1, [2, [3]]], list(range(20)), {}, {"a": {"b": None}},
               {1: "integer key", "s": 2}, {f"k{i}": i for i in range(20)}]


@pytest.mark.parametrize("value", ROUND_TRIPS, ids=repr)
def test_decodes_what_msgpack_packs(value):
    assert unpack_bounded(msgpack.packb(value, use_bin_type=True)) == value


def test_float32_on_the_wire_is_a_float():
    assert unpack_bounded(msgpack.packb(0.5, use_single_float=True)) == 0.5


@pytest.mark.parametrize("pixels", [
    [0, 1, 127, 128, 255, 65535, -3],  # every integer width
    [0.25, 1, 2.5e10, -7],  # floats and integers mixed
    list(np.arange(200_000) % 256),  # several slices
])
def test_number_lists_under_pixels_become_float32_arrays(pixels):
    plain = [int(p) if isinstance(p, np.integer) else p for p in pixels]
    decoded = unpack_bounded(msgpack.packb({"pixels": plain}))["pixels"]
    assert decoded.dtype == np.float32
    assert np.array_equal(decoded, np.asarray(pixels, dtype=np.float32))


@pytest.mark.parametrize("pixels", [[1, "x"], [True, 2], [1.0, None], [[1], 2]])
def test_pixel_lists_of_other_things_stay_lists(pixels):
    assert unpack_bounded(msgpack.packb({"pixels": pixels})) == {"pixels": pixels}


def test_a_pixels_bin_is_a_view_of_the_body():
    body = msgpack.packb({"pixels": b"\x01\x02\x03\x04", "other": b"\x05"}, use_bin_type=True)
    decoded = unpack_bounded(body)
    assert isinstance(decoded["pixels"], memoryview)
    assert bytes(decoded["pixels"]) == b"\x01\x02\x03\x04"
    assert isinstance(decoded["other"], bytes)


@pytest.mark.parametrize("body, error", [
    (b"\x91" * 3 + b"\xc0", LimitExceeded),  # 3 levels with a limit of 2
    (msgpack.packb([None] * 11), LimitExceeded),  # 12 objects with a limit of 10
    (msgpack.packb({"pixels": list(range(6))}), LimitExceeded),  # 6 numbers with a limit of 5
    (b"\xcb\x00", MalformedBody),  # a float 64 cut short
    (b"\xdc\x00\x05\x01", MalformedBody),  # an array of 5 with one element
])
def test_limits_and_truncation_are_refused(body, error):
    with pytest.raises(error):
        unpack_bounded(body, Limits(max_depth=2, max_objects=10, max_numbers=5))


@pytest.mark.parametrize("body, what", [
    (msgpack.packb(msgpack.Timestamp(1, 0), datetime=False), "a timestamp"),  # fixext 4
    (msgpack.packb(msgpack.Timestamp(1, 5), datetime=False), "a timestamp"),  # fixext 8
    (msgpack.packb(msgpack.Timestamp(2**40, 5), datetime=False), "a timestamp"),  # ext 8, 12 bytes
    (msgpack.packb(msgpack.ExtType(5, b"abc")), "an extension of type 5"),
    (msgpack.packb({"a": [msgpack.ExtType(127, b"x" * 300)]}), "an extension of type 127"),
    (b"\xd4\x80\x00", "an extension of type -128"),
    (msgpack.packb({"pixels": [1, 2, msgpack.ExtType(3, b"")]}), "an extension of type 3"),
    (msgpack.packb({"pixels": [1, msgpack.Timestamp(0, 1)]}, datetime=False), "a timestamp"),
])
def test_extension_types_are_malformed_whatever_their_code(body, what):
    with pytest.raises(MalformedBody, match=what + " at offset .*no extension types"):
        unpack_bounded(body)
