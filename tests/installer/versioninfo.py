#!/usr/bin/env python3
"""Reads a PE file's version information, as a browser does to know a plug-in.

  versioninfo.py FILE            prints "FileVersion a.b.c.d" from the fixed
                                 block, then "Name=Value" for each string of
                                 the first (English) string table
"""
import struct
import sys

FIXED_SIGNATURE = b"\xbd\x04\xef\xfe"
NAMES = ("FileDescription", "FileVersion", "ProductName", "ProductVersion", "MIMEType")


def strings(data, block):
    """Name=Value pairs of the string table `block` (e.g. "040904b0")."""
    start = data.find(block.encode("utf-16-le") + b"\0\0")
    if start < 0:
        return {}
    length = struct.unpack_from("<H", data, start - 6)[0]
    table = data[start - 6:start - 6 + length]
    found = {}
    for name in NAMES:
        key = name.encode("utf-16-le") + b"\0\0"
        i = table.find(key)
        if i < 0:
            continue
        i += len(key)
        while table[i:i + 2] == b"\0\0":
            i += 2  # the padding to the value's DWORD boundary
        j = i
        while table[j:j + 2] != b"\0\0":
            j += 2
        found[name] = table[i:j].decode("utf-16-le")
    return found


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    i = data.find(FIXED_SIGNATURE)
    if i < 0:
        print("no version information", file=sys.stderr)
        return 1
    ms, ls = struct.unpack_from("<II", data, i + 8)
    print(f"FileVersion {ms >> 16}.{ms & 0xffff}.{ls >> 16}.{ls & 0xffff}")
    for name, value in strings(data, "040904b0").items():
        print(f"{name}={value}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
