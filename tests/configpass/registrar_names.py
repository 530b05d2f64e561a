#!/usr/bin/env python3
"""Checks that a built Hostsync.exe carries the class registrations made before main.

Each registration passes its class name as a string literal, so the name stands in the program's
read-only data exactly when the registration was linked in. The check reads the PE section
".rdata", takes every zero-terminated text that looks like an OEM-object or strategy class name,
and expects exactly the fourteen registered names (none of the unregistered R430 classes).
"""
import re
import struct
import sys

EXPECTED = {
    "CR450BraskObj", "CR450OakumObj", "CR450CarvellObj", "CR450SlatebookObj",
    "CR470BraskObj", "CR470OakumObj", "CR470CarvellObj", "CR470SlatebookObj",
    "ConcreteStrategyBraskR450", "ConcreteStrategyBraskR470",
    "ConcreteStrategyOakumR450", "ConcreteStrategyOakumR470",
    "ConcreteStrategySlateBookR450", "ConcreteStrategySlateBookR470",
}
CLASS_NAME = re.compile(rb"^(CR4\d0[A-Za-z]+Obj|ConcreteStrategy[A-Za-z]+R4\d0)$")


def section(image, wanted):
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE image")
    count, = struct.unpack_from("<H", image, pe + 6)
    optional_size, = struct.unpack_from("<H", image, pe + 20)
    table = pe + 24 + optional_size
    for i in range(count):
        entry = table + 40 * i
        name = image[entry:entry + 8].rstrip(b"\0")
        raw_size, raw_offset = struct.unpack_from("<II", image, entry + 16)
        if name == wanted:
            return image[raw_offset:raw_offset + raw_size]
    raise ValueError("no section %s" % wanted.decode())


def main():
    if len(sys.argv) != 2:
        print("usage: registrar_names.py <Hostsync.exe>", file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as f:
        rdata = section(f.read(), b".rdata")
    found = {text.decode() for text in rdata.split(b"\0") if CLASS_NAME.match(text)}
    missing = sorted(EXPECTED - found)
    extra = sorted(found - EXPECTED)
    print("class names in .rdata: %d" % len(found))
    for name in sorted(found):
        print("  " + name)
    if missing or extra:
        print("missing: %s" % (", ".join(missing) or "none"))
        print("unexpected: %s" % (", ".join(extra) or "none"))
        print("FAILED")
        return 1
    print("PASSED: exactly the fourteen registered class names")
    return 0


if __name__ == "__main__":
    sys.exit(main())
