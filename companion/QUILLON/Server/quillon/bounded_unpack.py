"""One MessagePack object decoded within limits.

msgpack's own unpacker builds the whole tree in one call that holds the
interpreter lock for as long as it runs, follows nesting a thousand levels deep
and turns a list of numbers into one Python object per number (a list of small
integers costs about 17 times its size on the wire). A request from an unknown
local client can therefore stall every other request or take gigabytes.

This reader walks the containers itself, so it stops at a nesting limit and counts
the objects it makes. Lists under the keys given as number-list keys ("pixels")
are the one place where large amounts of numbers are expected: they are handed to
msgpack a slice at a time and each slice is stored into one float32 array at once
(through a C array of doubles, which converts them faster than numpy does from a
list), so a number costs four bytes, and other threads run between the slices. Such a
list that holds anything but numbers is decoded like any other list. A bin under
such a key stays a read-only view into the body instead of a copy: copying tens of
megabytes holds the interpreter lock, and the image reader copies them anyway.
The protocol has no extension types: one (a timestamp included) makes the body
malformed, whatever its type code.
"""
from __future__ import annotations

import array
import dataclasses
import struct
from typing import Any

import msgpack
import numpy as np

NUMBER_SLICE = 1 << 16  # numbers per slice of a number list
WIDEST_NUMBER = 9  # bytes of a float 64 or a 64-bit integer with its type byte

_FIXED_NUMBERS = {
    0xca: struct.Struct(">f"), 0xcb: struct.Struct(">d"),
    0xcc: struct.Struct(">B"), 0xcd: struct.Struct(">H"),
    0xce: struct.Struct(">I"), 0xcf: struct.Struct(">Q"),
    0xd0: struct.Struct(">b"), 0xd1: struct.Struct(">h"),
    0xd2: struct.Struct(">i"), 0xd3: struct.Struct(">q"),
}
_LENGTHS = {1: struct.Struct(">B"), 2: struct.Struct(">H"), 4: struct.Struct(">I")}
_CONSTANTS = {0xc0: None, 0xc2: False, 0xc3: True}
# type byte -> (kind, bytes of its length field); fixed-size ext types carry their size instead
_SIZED = {
    0xc4: ("bin", 1), 0xc5: ("bin", 2), 0xc6: ("bin", 4),
    0xc7: ("ext", 1), 0xc8: ("ext", 2), 0xc9: ("ext", 4),
    0xd9: ("str", 1), 0xda: ("str", 2), 0xdb: ("str", 4),
    0xdc: ("array", 2), 0xdd: ("array", 4), 0xde: ("map", 2), 0xdf: ("map", 4),
}
_FIXED_EXT = {0xd4: 1, 0xd5: 2, 0xd6: 4, 0xd7: 8, 0xd8: 16}
_NUMBER_TYPES = {int, float}


class MalformedBody(ValueError):
    """The bytes are not one well-formed MessagePack object."""


class TrailingBytes(MalformedBody):
    """More bytes follow the object."""


class LimitExceeded(ValueError):
    """The object is well-formed but larger or deeper than the server accepts."""


@dataclasses.dataclass(frozen=True)
class Limits:
    max_depth: int = 64  # containers inside containers
    max_objects: int = 1 << 20  # objects made, outside number lists
    max_numbers: int = 1 << 24  # numbers in one number list
    number_list_keys: frozenset = frozenset({"pixels"})


def unpack_bounded(body: bytes, limits: Limits = Limits()) -> Any:
    """The object of body, which must hold exactly one; MalformedBody or LimitExceeded if not."""
    reader = _Reader(body, limits)
    value = reader.value(0)
    if reader.pos != len(reader.data):
        raise TrailingBytes(f"{len(reader.data) - reader.pos} bytes follow the object")
    return value


def _array_header(count):
    return b"\xdd" + struct.pack(">I", count)


class _Reader:
    def __init__(self, body, limits):
        self.data = memoryview(body).cast("B")
        self.limits = limits
        self.pos = 0
        self.objects = 0

    def _take(self, size):
        end = self.pos + size
        if end > len(self.data):
            raise MalformedBody("insufficient bytes")
        start, self.pos = self.pos, end
        return start

    def _length(self, size):
        return _LENGTHS[size].unpack_from(self.data, self._take(size))[0]

    def _count(self, objects):
        self.objects += objects
        if self.objects > self.limits.max_objects:
            raise LimitExceeded(f"it holds more than {self.limits.max_objects} objects")

    def value(self, depth, key=None):
        self._count(1)
        kind = self.data[self._take(1)]
        if kind <= 0x7f:
            return kind
        if kind >= 0xe0:
            return kind - 0x100
        if kind <= 0x8f:
            return self._map(kind & 0x0f, depth)
        if kind <= 0x9f:
            return self._array(kind & 0x0f, depth, key)
        if kind <= 0xbf:
            return self._text(kind & 0x1f)
        if kind in _CONSTANTS:
            return _CONSTANTS[kind]
        number = _FIXED_NUMBERS.get(kind)
        if number is not None:
            return number.unpack_from(self.data, self._take(number.size))[0]
        if kind in _FIXED_EXT:
            return self._ext(_FIXED_EXT[kind])
        if kind not in _SIZED:  # 0xc1 is never used
            raise MalformedBody(f"byte 0x{kind:02x} at offset {self.pos - 1} starts no object")
        form, size = _SIZED[kind]
        length = self._length(size)
        if form == "bin":
            view = self.data[self._take(length):self.pos]
            return view if key in self.limits.number_list_keys else bytes(view)
        if form == "str":
            return self._text(length)
        if form == "ext":
            return self._ext(length)
        if form == "array":
            return self._array(length, depth, key)
        return self._map(length, depth)

    def _text(self, length):
        return bytes(self.data[self._take(length):self.pos]).decode("utf-8", "replace")

    def _ext(self, length):
        start = self.pos - 1
        code = struct.unpack_from(">b", self.data, self._take(1))[0]
        self._take(length)
        what = "a timestamp" if code == -1 else f"an extension of type {code}"
        raise MalformedBody(f"{what} at offset {start}: the protocol uses no extension types")

    def _enter(self, depth):
        if depth + 1 > self.limits.max_depth:
            raise LimitExceeded(f"it is nested more than {self.limits.max_depth} levels deep")

    def _expect(self, count, min_bytes_each):
        """Refuses a count that the bytes left cannot hold, before anything is made for it."""
        if count * min_bytes_each > len(self.data) - self.pos:
            raise MalformedBody("insufficient bytes")

    def _map(self, count, depth):
        self._enter(depth)
        self._expect(count, 2)
        result = {}
        for _ in range(count):
            key = self.value(depth + 1)
            if isinstance(key, (list, dict)):
                raise MalformedBody("a map key is a list or a map")
            result[key] = self.value(depth + 1, key)
        return result

    def _array(self, count, depth, key):
        self._enter(depth)
        number_list = key in self.limits.number_list_keys and count
        if number_list and count > self.limits.max_numbers:
            raise LimitExceeded(f"its '{key}' list of {count} elements is longer than "
                                f"the largest image allows ({self.limits.max_numbers})")
        self._expect(count, 1)
        if number_list:
            numbers = self._numbers(count)
            if numbers is not None:
                return numbers
        return [self.value(depth + 1) for _ in range(count)]

    def _numbers(self, count):
        """float32 array of the `count` numbers at pos; None (pos kept) if not all are numbers."""
        start = self.pos
        result = np.empty(count, dtype=np.float32)
        done = 0
        while done < count:
            size = min(NUMBER_SLICE, count - done)
            window = self.data[self.pos:self.pos + WIDEST_NUMBER * size]
            header = _array_header(size)
            # The limits keep a stray container header in the slice from allocating beyond it.
            span = len(window)
            unpacker = msgpack.Unpacker(raw=True, max_buffer_size=len(header) + span + 1,
                                        max_array_len=size, max_map_len=size, max_str_len=span,
                                        max_bin_len=span, max_ext_len=span)
            unpacker.feed(header)
            unpacker.feed(window)
            try:
                items = unpacker.unpack()
            except msgpack.OutOfData:
                if self.pos + len(window) >= len(self.data):
                    raise MalformedBody("insufficient bytes") from None
                items = None  # something wider than a number
            except (ValueError, TypeError, msgpack.UnpackException):
                items = None
            if items is None or not set(map(type, items)) <= _NUMBER_TYPES:
                self.pos = start
                return None
            result[done:done + size] = np.frombuffer(array.array("d", items), dtype=np.float64)
            self.pos += unpacker.tell() - len(header)
            done += size
        return result
