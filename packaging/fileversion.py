#!/usr/bin/env python3
"""Prints the file version and the language of a Windows binary's version resource.

    packaging/fileversion.py FILE        ->  "1.0.0.0 2052"

The package's File table carries both, so that Windows Installer compares the file by its
version (wixl leaves them empty). Exits with 1 when the file has no version resource.
"""
import struct
import sys

# The resource's key in UTF-16, followed by its VS_FIXEDFILEINFO (signature 0xFEEF04BD).
KEY = "VS_VERSION_INFO\0".encode("utf-16-le")
SIGNATURE = struct.pack("<I", 0xFEEF04BD)
TRANSLATION = "Translation\0".encode("utf-16-le")


def version_info(data):
    start = data.find(KEY)
    if start < 0:
        return None
    fixed = data.find(SIGNATURE, start, start + 64)
    if fixed < 0:
        return None
    ms, ls = struct.unpack_from("<II", data, fixed + 8)
    version = f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
    # The value after the key, aligned to 32 bits: the language, then the code page.
    language = None
    key = data.find(TRANSLATION, fixed)
    if key >= 0:
        value = (key + len(TRANSLATION) + 3) & ~3
        (language,) = struct.unpack_from("<H", data, value)
    return version, language


def main():
    with open(sys.argv[1], "rb") as f:
        info = version_info(f.read())
    if not info:
        print(f"{sys.argv[1]}: no version resource", file=sys.stderr)
        return 1
    version, language = info
    print(version if language is None else f"{version} {language}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
