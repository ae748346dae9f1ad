#!/usr/bin/env python3
"""Prints the keys of a .reg file below the given roots in a canonical form.

    reg_normalize.py [--fold-case] FILE ROOT [ROOT...]

Reads what `reg export` (Windows or Wine) and the host tool write: UTF-16LE
with a byte-order mark or UTF-8, CRLF or LF, "Windows Registry Editor Version
5.00" or "REGEDIT4", hex lists continued with a trailing backslash, comments,
[-KEY] and "name"=- deletions. Each value is reduced to its type and bytes, so
two spellings of the same data compare equal.

Order: Wine enumerates a key's values sorted by name, Windows (and the
emulated machine) in the order they were written, and the two sort subkeys
with different case folding. Order is therefore not compared: keys and values
are printed sorted, and two files compare as sets of keys, each holding a set
of values.

Case: the part of a key path that matches a ROOT is printed as the ROOT is
spelled (registry paths are case-insensitive, and `reg export` echoes the
path as typed); everything below a root keeps the case it was stored with,
so a key the library names in upper case must be stored in upper case.
With --fold-case, key paths and value names are printed in lower case (the
letters A to Z), so two files compare with names taken without regard to case,
as the registry takes them; the data is compared as it is.
Exit status 0, or 2 with FILE:LINE: reason for input it cannot read.
"""

import sys

HIVES = {"HKLM": "HKEY_LOCAL_MACHINE", "HKCR": "HKEY_CLASSES_ROOT", "HKCU": "HKEY_CURRENT_USER"}
REG_SZ = 1
REG_DWORD = 4


class ParseError(Exception):
    pass


def decode(raw):
    if raw.startswith(b"\xff\xfe"):
        return raw[2:].decode("utf-16-le")
    if raw.startswith(b"\xef\xbb\xbf"):
        return raw[3:].decode("utf-8")
    return raw.decode("utf-8")


def expand_hive(path):
    head, sep, rest = path.partition("\\")
    return HIVES.get(head.upper(), head.upper()) + sep + rest


def logical_lines(text):
    """Yields (line number, line) with backslash continuations joined."""
    pending = None
    start = 0
    for number, line in enumerate(text.splitlines(), 1):
        stripped = line.rstrip()
        if pending is not None:
            pending += stripped.lstrip()
        else:
            pending, start = stripped, number
        if pending.endswith("\\") and "=hex" in pending.lower():
            pending = pending[:-1]
            continue
        yield start, pending
        pending = None
    if pending is not None:
        yield start, pending


def parse_quoted(text, pos):
    """Parses a "..." token at text[pos]; returns (value, position after it)."""
    if pos >= len(text) or text[pos] != '"':
        raise ParseError("expected a quoted string")
    out = []
    pos += 1
    while pos < len(text):
        ch = text[pos]
        if ch == "\\" and pos + 1 < len(text):
            nxt = text[pos + 1]
            out.append({"n": "\n", "r": "\r", "0": "\0"}.get(nxt, nxt))
            pos += 2
        elif ch == '"':
            return "".join(out), pos + 1
        else:
            out.append(ch)
            pos += 1
    raise ParseError("unterminated string")


def parse_data(data, unicode_strings):
    """Returns (type, bytes) for the text after the '=' of a value line."""
    if data.startswith('"'):
        text, end = parse_quoted(data, 0)
        if data[end:].strip():
            raise ParseError("text after the string")
        encoded = (text + "\0").encode("utf-16-le" if unicode_strings else "latin-1")
        return REG_SZ, encoded
    lower = data.lower()
    if lower.startswith("dword:"):
        digits = data[6:].strip()
        if not digits or len(digits) > 8:
            raise ParseError("bad dword")
        return REG_DWORD, int(digits, 16).to_bytes(4, "little")
    if lower.startswith("hex"):
        head, colon, body = data.partition(":")
        if not colon:
            raise ParseError("hex value without ':'")
        if head.lower() == "hex":
            kind = 3
        elif head.lower().startswith("hex(") and head.endswith(")"):
            kind = int(head[4:-1], 16)
        else:
            raise ParseError("bad hex type")
        body = body.replace(" ", "").replace("\t", "")
        octets = [b for b in body.split(",") if b] if body else []
        return kind, bytes(int(b, 16) for b in octets)
    raise ParseError("unknown value form")


def parse(path):
    with open(path, "rb") as handle:
        text = decode(handle.read())
    keys = {}  # folded path -> (path, {folded name: (name, type, bytes)})
    current = None
    unicode_strings = True
    header_seen = False
    for number, line in logical_lines(text):
        try:
            stripped = line.strip()
            if not stripped or stripped.startswith(";") or stripped.startswith("#"):
                continue
            if not header_seen:
                if stripped == "REGEDIT4":
                    unicode_strings = False
                elif stripped != "Windows Registry Editor Version 5.00":
                    raise ParseError("missing header")
                header_seen = True
                continue
            if stripped.startswith("["):
                if not stripped.endswith("]"):
                    raise ParseError("unterminated key name")
                name = stripped[1:-1]
                if name.startswith("-"):
                    folded = expand_hive(name[1:]).lower()
                    for key in [k for k in keys if k == folded or k.startswith(folded + "\\")]:
                        del keys[key]
                    current = None
                    continue
                name = expand_hive(name)
                current = keys.setdefault(name.lower(), (name, {}))
                continue
            if current is None:
                raise ParseError("value outside a key")
            if stripped.startswith("@"):
                value_name, rest = "", stripped[1:]
            else:
                value_name, end = parse_quoted(stripped, 0)
                rest = stripped[end:]
            rest = rest.lstrip()
            if not rest.startswith("="):
                raise ParseError("expected '='")
            rest = rest[1:].strip()
            if rest == "-":
                current[1].pop(value_name.lower(), None)
                continue
            kind, data = parse_data(rest, unicode_strings)
            current[1][value_name.lower()] = (value_name, kind, data)
        except (ParseError, ValueError) as error:
            raise ParseError(f"{path}:{number}: {error}") from None
    return keys


def quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def render_value(name, kind, data):
    shown = "@" if name == "" else quote(name)
    if kind == REG_SZ and len(data) % 2 == 0 and data.endswith(b"\0\0"):
        text = data[:-2].decode("utf-16-le", errors="replace")
        if "\0" not in text:
            return f"{shown}={quote(text)}"
    if kind == REG_DWORD and len(data) == 4:
        return f"{shown}=dword:{int.from_bytes(data, 'little'):08x}"
    return f"{shown}=hex({kind:x}):" + ",".join(f"{b:02x}" for b in data)


def fold(text):
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in text)


def main(argv):
    fold_case = len(argv) > 1 and argv[1] == "--fold-case"
    if fold_case:
        argv = argv[:1] + argv[2:]
    if len(argv) < 3:
        print(__doc__.splitlines()[2].strip(), file=sys.stderr)
        return 2
    try:
        keys = parse(argv[1])
    except (ParseError, UnicodeDecodeError, OSError) as error:
        print(error, file=sys.stderr)
        return 2
    roots = [expand_hive(root) for root in argv[2:]]
    shown = {}  # folded path -> (path as shown, values)
    for folded, (path, values) in keys.items():
        for root in roots:
            if folded == root.lower() or folded.startswith(root.lower() + "\\"):
                path = root + path[len(root):]
                shown[folded] = (path, values)
                # A key implies its ancestors down to the root, which a .reg
                # file need not list.
                while len(path) > len(root):
                    path = path.rsplit("\\", 1)[0]
                    shown.setdefault(path.lower(), (path, {}))
                break
    lines = []
    for folded in sorted(shown):
        path, values = shown[folded]
        lines.append(f"[{fold(path) if fold_case else path}]")
        for value_name in sorted(values):
            name, kind, data = values[value_name]
            lines.append(render_value(fold(name) if fold_case else name, kind, data))
    sys.stdout.write("".join(line + "\n" for line in lines))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
