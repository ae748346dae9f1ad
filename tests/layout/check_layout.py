#!/usr/bin/env python3
"""Checks that the folders of src/ and their #include lines are what the
README's layout table says: one row per folder that holds sources, and every
include of a file in another folder allowed by the including folder's "may
include" column. The backends (platform/emulated, platform/win32) are
reached only through the seam, so no other folder may name them there.

Usage: check_layout.py ROOT   (ROOT holds README.md and src/)
Prints each violation as "FILE:LINE: ..." and exits 1 when there is one."""

import os
import re
import sys

SECTION = "## Layout of `src/`"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_table(readme_path):
    """{folder: set of folders it may include} from the layout table."""
    with open(readme_path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    try:
        start = lines.index(SECTION)
    except ValueError:
        sys.exit(f"{readme_path}: no '{SECTION}' section")
    rows = {}
    for number, line in enumerate(lines[start + 1:], start + 2):
        if line.startswith("## "):
            break
        if not line.startswith("| `src/"):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 3:
            sys.exit(f"{readme_path}:{number}: a layout row needs three cells: {line}")
        folder = cells[0].strip("`").removeprefix("src/").rstrip("/")
        allowed = set(re.findall(r"`([^`]+)`", cells[2]))
        rows[folder] = allowed
    if not rows:
        sys.exit(f"{readme_path}: the layout table has no rows")
    return rows


def source_folders(src):
    found = set()
    for directory, _, files in os.walk(src):
        if any(name.endswith((".h", ".cc")) for name in files):
            found.add(os.path.relpath(directory, src).replace(os.sep, "/"))
    return found


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    src = os.path.join(root, "src")
    rows = read_table(os.path.join(root, "README.md"))
    problems = []
    folders = source_folders(src)
    for folder in sorted(folders - rows.keys()):
        problems.append(f"README.md: src/{folder}/ has sources but no row in the layout table")
    for folder in sorted(rows.keys() - folders):
        problems.append(f"README.md: the layout table names src/{folder}/, which holds no sources")
    for folder, allowed in sorted(rows.items()):
        for target in sorted(allowed - rows.keys()):
            problems.append(f"README.md: src/{folder}/ may include `{target}`, which is no folder")

    includes = 0
    for folder in sorted(folders & rows.keys()):
        directory = os.path.join(src, folder)
        for name in sorted(os.listdir(directory)):
            if not name.endswith((".h", ".cc")):
                continue
            path = os.path.join(directory, name)
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    includes += 1
                    target = os.path.dirname(m.group(1))
                    if target in ("", folder):
                        continue
                    shown = os.path.relpath(path, root).replace(os.sep, "/")
                    if target not in rows:
                        problems.append(f"{shown}:{number}: includes {m.group(1)}, "
                                        f"which is not below src/")
                    elif target not in rows[folder]:
                        problems.append(f"{shown}:{number}: includes {m.group(1)}, but the "
                                        f"README lets src/{folder}/ include only "
                                        f"{', '.join(sorted(rows[folder])) or 'its own files'}")
    if includes == 0:
        problems.append(f"{src}: no #include lines found")
    for p in problems:
        print(p)
    if problems:
        return 1
    print(f"layout: {len(rows)} folders, {includes} includes, each as the README says")
    return 0


if __name__ == "__main__":
    sys.exit(main())
