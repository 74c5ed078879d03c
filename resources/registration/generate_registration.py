#!/usr/bin/env python3
"""Builds the effect's registration record from its one description.

    generate_registration.py <registration.json> <output folder>

writes into the output folder (each file only when its content changed, so
an unchanged description rebuilds nothing):
  Tintora.pipl              the record's bytes
  RegistrationRecord.h      the constants global set-up declares at run time
  RegistrationSection.cpp   the bytes in the ".pipl" ELF section (not Windows)
  Tintora.rc                the Windows resource: type "PIPL", id 16000,
                            language 1033, data = Tintora.pipl
Only the standard library is used.
"""
import json
import os
import struct
import sys


def fourcc(code):
    """A four-character code as a little-endian 32-bit integer ('8BIM' -> b'MIB8')."""
    raw = code.encode("ascii")
    if len(raw) != 4:
        raise ValueError(f"four-character code {code!r} is not four characters")
    return struct.pack("<I", int.from_bytes(raw, "big"))


def counted_text(text):
    raw = text.encode("ascii")
    if len(raw) > 255:
        raise ValueError(f"counted text {text!r} is longer than 255 characters")
    return bytes([len(raw)]) + raw


def packed_effect_version(v):
    """The host SDK's packed version: 13 + 4 + 4 + 2 + 9 bits."""
    return ((v["version"] & 0x1FFF) << 19) | ((v["subversion"] & 0xF) << 15) | \
        ((v["bugfix"] & 0xF) << 11) | ((v["stage"] & 0x3) << 9) | (v["build"] & 0x1FF)


def flags_value(flags):
    value = 0
    for name, bit in flags.items():
        if value & bit:
            raise ValueError(f"flag {name} overlaps another flag")
        value |= bit
    return value


def property_data(prop):
    """(data bytes, value for the constant or None)."""
    if "fourcc" in prop:
        return fourcc(prop["fourcc"]), None
    if "counted_text" in prop:
        return counted_text(prop["counted_text"]), prop["counted_text"]
    if "zero_terminated_text" in prop:
        return prop["zero_terminated_text"].encode("ascii") + b"\0", prop["zero_terminated_text"]
    if "u32" in prop:
        return struct.pack("<I", prop["u32"]), prop["u32"]
    if "u16" in prop:
        return b"".join(struct.pack("<H", v) for v in prop["u16"]), None
    if "effect_version" in prop:
        value = packed_effect_version(prop["effect_version"])
        return struct.pack("<I", value), value
    if "flags" in prop:
        value = flags_value(prop["flags"])
        return struct.pack("<I", value), value
    raise ValueError(f"property {prop['key']!r} has no data")


def record_bytes(description):
    vendor = fourcc(description["vendor"])
    body = b""
    for prop in description["properties"]:
        data, _ = property_data(prop)
        padded = data + b"\0" * (-len(data) % 4)
        body += vendor + fourcc(prop["key"]) + struct.pack("<iI", 0, len(padded)) + padded
    header = struct.pack("<hiI", description["format_version"], 0, len(description["properties"]))
    return header + body


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def header_text(description, source):
    lines = [
        f"// Generated from {source} by generate_registration.py; do not edit.",
        "// What the registration record says, for the code that must say the same",
        "// at run time (global set-up). The host compares the two.",
        "#pragma once",
        "",
        "#include <cstddef>",
        "",
        '#include "AE_Effect.h"',
        "",
        "namespace registration {",
        "",
    ]
    for prop in description["properties"]:
        name = prop.get("constant")
        if not name:
            continue
        data, value = property_data(prop)
        key = prop["key"]
        if isinstance(value, str):
            lines.append(f"inline constexpr char {name}[] = {c_string(value)};  // '{key}'")
        elif "flags" in prop:
            expression = " |\n    ".join(prop["flags"].keys())
            lines.append(f"// '{key}'")
            lines.append(f"inline constexpr {prop['type']} {name} =\n    {expression};")
            lines.append(f"static_assert({name} == 0x{value:08X}, \"the SDK's flag values differ from the record's\");")
        elif "effect_version" in prop:
            v = prop["effect_version"]
            lines.append(f"// '{key}': version {v['version']}.{v['subversion']}.{v['bugfix']}, "
                         f"stage {v['stage']}, build {v['build']}")
            lines.append(f"inline constexpr A_u_long {name} = 0x{value:08X};")
            lines.append(f"static_assert({name} == PF_VERSION({v['version']}, {v['subversion']}, "
                         f"{v['bugfix']}, {v['stage']}, {v['build']}));")
        else:
            lines.append(f"inline constexpr A_u_long {name} = {value};  // '{key}'")
    resource = description["resource"]
    lines += [
        "",
        f"inline constexpr char kResourceType[] = {c_string(resource['type'])};",
        f"inline constexpr int kResourceId = {resource['id']};",
        f"inline constexpr int kResourceLanguage = {resource['language']};",
        f"inline constexpr char kElfSection[] = {c_string(description['elf_section'])};",
        f"inline constexpr std::size_t kRecordSize = {len(record_bytes(description))};",
        "",
        "}  // namespace registration",
        "",
    ]
    return "\n".join(lines)


def section_text(description, source):
    data = record_bytes(description)
    rows = []
    for start in range(0, len(data), 16):
        rows.append("  " + ", ".join(f"0x{b:02x}" for b in data[start:start + 16]) + ",")
    section = description["elf_section"]
    return "\n".join([
        f"// Generated from {source} by generate_registration.py; do not edit.",
        f"// The registration record in the shared library's \"{section}\" section, where the",
        "// stand-in host reads it before it loads the library. Windows builds carry",
        "// the same bytes as a resource instead (Tintora.rc).",
        "#if !defined(_WIN32)",
        "namespace registration {",
        "extern const unsigned char kRecordBytes[];",
        f'__attribute__((used, section("{section}"), aligned(4)))',
        "const unsigned char kRecordBytes[] = {",
        *rows,
        "};",
        "}  // namespace registration",
        "#endif",
        "",
    ])


def rc_text(description, source, pipl_path):
    resource = description["resource"]
    primary, sub = resource["language"] & 0x3FF, resource["language"] >> 10
    path = pipl_path.replace("\\", "/")
    return "\n".join([
        f"// Generated from {source} by generate_registration.py; do not edit.",
        f"// Language {resource['language']}: primary {primary}, sublanguage {sub}.",
        f"LANGUAGE {primary}, {sub}",
        f"{resource['id']} {resource['type']} \"{path}\"",
        "",
    ])


def write_if_changed(path, content):
    mode = "rb" if isinstance(content, bytes) else "r"
    if os.path.exists(path):
        with open(path, mode) as fh:
            if fh.read() == content:
                return
    with open(path, "wb" if isinstance(content, bytes) else "w") as fh:
        fh.write(content)


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    description_path, output = argv[1], argv[2]
    with open(description_path) as fh:
        description = json.load(fh)
    source = "resources/registration/" + os.path.basename(description_path)
    os.makedirs(output, exist_ok=True)
    pipl_path = os.path.join(output, "Tintora.pipl")
    write_if_changed(pipl_path, record_bytes(description))
    write_if_changed(os.path.join(output, "RegistrationRecord.h"), header_text(description, source))
    write_if_changed(os.path.join(output, "RegistrationSection.cpp"), section_text(description, source))
    write_if_changed(os.path.join(output, "Tintora.rc"), rc_text(description, source, pipl_path))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
