#!/usr/bin/env python3
"""What the package build reads from and writes into a PE file (DLL).

  pe_tool.py version FILE              prints "A.B.C.D LANG": the file version
                                       of its VS_FIXEDFILEINFO and the language
                                       of its first Translation entry (decimal)
  pe_tool.py set-version FILE OUT A.B.C.D
                                       OUT is FILE with that file version in its
                                       VS_FIXEDFILEINFO (test packages only),
                                       checksum made right
  pe_tool.py fix-checksum FILE         writes the optional header's CheckSum
  pe_tool.py check-checksum FILE       exit 1 when CheckSum is not the file's
"""

import struct
import sys

FIXED_SIGNATURE = struct.pack("<I", 0xFEEF04BD)
TRANSLATION = "Translation\0".encode("utf-16-le")


def checksum_offset(data):
    if data[:2] != b"MZ":
        raise SystemExit("not a PE file (no MZ header)")
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise SystemExit("not a PE file (no PE signature)")
    # The signature, the 20-byte file header, then 64 bytes of the optional
    # header before CheckSum (the same for PE32 and PE32+).
    return pe + 4 + 20 + 64


def pe_checksum(data):
    at = checksum_offset(data)
    padded = data + b"\0" * (len(data) % 2)
    total = 0
    for i in range(0, len(padded), 2):
        if at <= i < at + 4:
            continue
        total += padded[i] | padded[i + 1] << 8
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def with_checksum(data):
    data = bytearray(data)
    struct.pack_into("<I", data, checksum_offset(data), pe_checksum(bytes(data)))
    return bytes(data)


def fixed_info_at(data):
    at = data.find(FIXED_SIGNATURE)
    if at < 0 or data.find(FIXED_SIGNATURE, at + 1) >= 0:
        raise SystemExit("no single VS_FIXEDFILEINFO in the file")
    return at


def version(data):
    at = fixed_info_at(data)
    ms, ls = struct.unpack_from("<II", data, at + 8)
    text = f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
    key = data.find(TRANSLATION, at)
    if key < 0:
        raise SystemExit("no Translation entry in the version resource")
    value = (key + len(TRANSLATION) + 3) & ~3
    (language,) = struct.unpack_from("<H", data, value)
    return text, language


def main(argv):
    if len(argv) == 3 and argv[1] == "version":
        with open(argv[2], "rb") as f:
            text, language = version(f.read())
        print(text, language)
        return 0
    if len(argv) == 5 and argv[1] == "set-version":
        with open(argv[2], "rb") as f:
            data = bytearray(f.read())
        parts = [int(p) for p in argv[4].split(".")]
        if len(parts) != 4 or any(p < 0 or p > 0xFFFF for p in parts):
            raise SystemExit(f"not a version A.B.C.D: {argv[4]}")
        struct.pack_into("<II", data, fixed_info_at(data) + 8,
                         parts[0] << 16 | parts[1], parts[2] << 16 | parts[3])
        with open(argv[3], "wb") as f:
            f.write(with_checksum(bytes(data)))
        return 0
    if len(argv) == 3 and argv[1] in ("fix-checksum", "check-checksum"):
        with open(argv[2], "rb") as f:
            data = f.read()
        if argv[1] == "fix-checksum":
            with open(argv[2], "wb") as f:
                f.write(with_checksum(data))
            return 0
        (stored,) = struct.unpack_from("<I", data, checksum_offset(data))
        actual = pe_checksum(data)
        if stored != actual:
            print(f"{argv[2]}: CheckSum {stored:#010x}, the file's is {actual:#010x}",
                  file=sys.stderr)
            return 1
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
