#!/usr/bin/env python3
"""Reads back with python's json module the documents that json_writer_fuzz
saved (KESSNAR_JSON_DUMP) and checks that each holds the values of its tree.

usage: json_roundtrip.py DUMP_DIR

Texts are expected with every invalid UTF-8 byte replaced by U+FFFD on its own
(one per byte, as the writer does); reals must read back to the same double.
"""
import json
import math
import pathlib
import struct
import sys


def go_text(data: bytes) -> str:
    """Decodes like Go: a byte that does not start a valid sequence is U+FFFD."""
    out, i = [], 0
    while i < len(data):
        lead = data[i]
        size = 1 if lead < 0x80 else 2 if 0xC2 <= lead <= 0xDF else \
            3 if 0xE0 <= lead <= 0xEF else 4 if 0xF0 <= lead <= 0xF4 else 0
        try:
            if size:
                out.append(data[i:i + size].decode("utf-8"))
                i += size
                continue
        except UnicodeDecodeError:
            pass
        out.append("\ufffd")
        i += 1
    return "".join(out)


def expected(lines, at=0):
    """The value described from line `at`, and the next line's index."""
    kind, _, arg = lines[at].partition(" ")
    at += 1
    if kind == "s":
        return ("text", go_text(bytes.fromhex(arg))), at
    if kind == "r":
        return ("real", struct.unpack(">d", bytes.fromhex(arg))[0]), at
    if kind == "i":
        return ("int", int(arg)), at
    if kind == "b":
        return ("bool", arg == "1"), at
    members = []
    for _ in range(int(arg)):
        if kind == "o":
            key = go_text(bytes.fromhex(lines[at].partition(" ")[2]))
            value, at = expected(lines, at + 1)
            members.append((key, value))
        else:
            value, at = expected(lines, at)
            members.append(value)
    return ("object" if kind == "o" else "array", members), at


def refuse_constant(name):
    raise ValueError(f"non-standard constant {name}")


def same(want, got) -> bool:
    kind, value = want
    if kind == "text":
        return isinstance(got, str) and got == value
    if kind == "bool":
        return isinstance(got, bool) and got == value
    if kind == "int":
        return type(got) is int and got == value
    if kind == "real":
        # Whole reals are written without a point and read back as int.
        return type(got) in (int, float) and math.isfinite(float(got)) and float(got) == value
    if kind == "object":
        return (isinstance(got, tuple) and len(got[1]) == len(value) and
                all(k == gk and same(v, gv) for (k, v), (gk, gv) in zip(value, got[1])))
    return (isinstance(got, list) and len(got) == len(value) and
            all(same(v, g) for v, g in zip(value, got)))


def main() -> int:
    folder = pathlib.Path(sys.argv[1])
    checked, bad = 0, []
    for description in sorted(folder.glob("*.expect")):
        document = description.with_suffix(".json")
        want, _ = expected(description.read_text().splitlines())
        try:
            # Members as (key, value) lists: order and repeated keys are kept.
            got = json.loads(document.read_bytes().decode("utf-8", errors="strict"),
                             object_pairs_hook=lambda pairs: ("object", pairs),
                             parse_constant=refuse_constant)
        except ValueError as fault:
            bad.append(f"{document.name}: {fault}")
            continue
        checked += 1
        if not same(want, got):
            bad.append(f"{document.name}: values differ from {description.name}")
    for line in bad:
        print(line, file=sys.stderr)
    print(f"json_roundtrip: {checked} documents read back by python's json, {len(bad)} faulty")
    return 1 if bad or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
