#!/usr/bin/python3
"""Python's own MessagePack implementation, as the companion uses it, on the
other side of the client's encoder.

  interop.py check IN    decode IN, re-encode it the way Python would and
                         exit 0 only when the bytes are identical; prints a
                         one-line description of the decoded kinds
  interop.py write OUT   write a map of cases for the client to decode
"""

import struct
import sys

import msgpack


def describe(value):
    if value is None:
        return "None"
    if isinstance(value, bool):
        return "bool:%s" % value
    if isinstance(value, int):
        return "int:%d" % value
    if isinstance(value, float):
        return "float:%r" % value
    if isinstance(value, str):
        return "str:%s" % value
    if isinstance(value, bytes):
        return "bytes:%d" % len(value)
    if isinstance(value, list):
        return "[" + ",".join(describe(v) for v in value) + "]"
    if isinstance(value, dict):
        return "{" + ",".join("%s=%s" % (k, describe(v)) for k, v in value.items()) + "}"
    return "?" + type(value).__name__


def check(path):
    with open(path, "rb") as f:
        data = f.read()
    value = msgpack.unpackb(data, raw=False)
    print(describe(value))
    # Python writes floats as float 64, bytes as bin, maps in insertion
    # (= wire) order and integers in their shortest form.
    again = msgpack.packb(value, use_bin_type=True, use_single_float=False)
    if again != data:
        print("re-encoded bytes differ", file=sys.stderr)
        return 1
    return 0


def write(path):
    floats = struct.pack("<4f", 0.25, -1.0, 3.5, 1e-3)
    cases = {
        "float64": 0.1,
        "float32": msgpack.ExtType(1, b"x"),  # replaced below by a real float 32
        "big_unsigned": 2**64 - 1,
        "text": "caf\u00e9",
        "bin": b"\x00\xff",
        "nested": [1, [2, [3]], {"k": None}],
        "tagged_image": {"QLN_Dict_Type": "Image", "width": 2, "height": 2, "channels": 1,
                         "bit_depth": 16, "pix_aspect_ratio": 0.5, "rowbytes": 8,
                         "downsample": 1.0, "pixels": floats},
        "untagged_image": {"width": 4, "height": 1, "channels": 1, "bit_depth": 32,
                           "pixels": [0.25, -1, 3.5, "skip", 0.001], "note": "dropped"},
        "byte_image": {"QLN_Dict_Type": "Image", "width": 2, "height": 1, "channels": 1,
                       "bit_depth": 8, "pixels": b"\x07\xfa"},
        "ext": msgpack.ExtType(5, b"abc"),
    }
    packer = msgpack.Packer(use_bin_type=True)
    data = packer.pack(cases)
    # A real float 32 in place of the placeholder.
    placeholder = packer.pack("float32") + packer.pack(msgpack.ExtType(1, b"x"))
    data = data.replace(placeholder, packer.pack("float32") + struct.pack(">Bf", 0xCA, 1.5))
    with open(path, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    command, path = sys.argv[1], sys.argv[2]
    sys.exit(check(path) if command == "check" else write(path))
