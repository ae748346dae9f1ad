#!/usr/bin/env python3
"""Counts the calls a program made into Wine's DLLs, from WINEDEBUG=+relay logs.

    relay_counts.py ENDPOINTS LABEL=LOG:BASE:SIZE [LABEL=LOG:BASE:SIZE...]

Each LOG is the standard error of one run with WINEDEBUG=+relay; BASE and
SIZE (hexadecimal, from `objdump -p`: ImageBase and SizeOfImage) are where
the program's own module lies (Wine loads it at its preferred base). A call
counts for the module when its return address lies there; the calls Wine's
DLLs make among themselves (the device enumerator loading its endpoints, the
property stores reading theirs) are counted apart, in "all calls of the
process". Prints one Markdown table: each function the modules called, the
calls per endpoint (ENDPOINTS) in each run. COM methods are called through
their interfaces and are not relayed; what they do in Wine's DLLs is in the
process's count.
"""

import collections
import re
import sys

CALL = re.compile(r":Call ([\w.]+)\(.*\) ret=([0-9a-fA-F]+)\s*$")


def count(path, base, size):
    own = collections.Counter()
    every = 0
    with open(path, errors="replace") as log:
        for line in log:
            m = CALL.search(line)
            if not m:
                continue
            every += 1
            if base <= int(m.group(2), 16) < base + size:
                own[m.group(1)] += 1
    return own, every


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    endpoints = int(argv[0])
    runs = []
    for arg in argv[1:]:
        label, spec = arg.split("=", 1)
        path, base, size = spec.rsplit(":", 2)
        runs.append((label, *count(path, int(base, 16), int(size, 16))))
    names = collections.Counter()
    for _, own, _ in runs:
        names.update(own)
    per = lambda n: f"{n / endpoints:.2f}".rstrip("0").rstrip(".")
    print("| call | " + " | ".join(label for label, _, _ in runs) + " |")
    print("|---|" + "---:|" * len(runs))
    print("| all calls of the module | " +
          " | ".join(per(sum(own.values())) for _, own, _ in runs) + " |")
    print("| all calls of the process (Wine's own among them) | " +
          " | ".join(per(every) for _, _, every in runs) + " |")
    for name, _ in names.most_common():
        print(f"| {name} | " + " | ".join(per(own[name]) for _, own, _ in runs) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
