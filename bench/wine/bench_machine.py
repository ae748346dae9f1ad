#!/usr/bin/env python3
"""The machine scripts/wine-bench times initialise on, as a UTF-8 .reg file.

    bench_machine.py --active GUID[,GUID...] --not-present N > machine.reg

Laid on the many-endpoint prefix of tests/wine/wine_machine.sh (after its
reset, which deletes the product, IDT and Render keys): the active endpoints
are Wine's (--active, the GUIDs its enumerator made for the prefix's ALSA
devices; only their FxProperties are written, into the key Wine made), and N
registry-only Render keys with a friendly name, which Wine's enumerator lists
as not present. Every endpoint has the product's class as its post-mix class,
the IDT LFX class as its pre-mix class and an IDT name of its own in
FxProperties; the IDT classes are registered (LFX and GFX "ApoClsIdIDT"),
and no plug-in key exists, so no endpoint is hosted and every one is seeded:
its settings key gets the product root's one default, eleven feature keys
and the marker. The same arguments always give the same file.
"""

import argparse
import sys

HKLM = "HKEY_LOCAL_MACHINE"
RENDER = HKLM + r"\SOFTWARE\Microsoft\Windows\CurrentVersion\MMDevices\Audio\Render"
ROOT = HKLM + r"\Software\Vexlo Labs\APO"
IDT_APO = HKLM + r"\SOFTWARE\IDT\APO"

PRODUCT_CLASS = "{6A2F9D10-3B47-4C85-9E21-D0B7C4F3A958}"
IDT_LFX_CLASS = "{C1A2B3D4-E5F6-4789-8ABC-DEF012345678}"
IDT_GFX_CLASS = "{D2B3C4E5-F607-4891-9BCD-EF0123456789}"
PRE_MIX = "{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},1"
POST_MIX = "{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},2"
IDT_NAME = "{D04E05A6-594B-4fb6-A80D-01AF5EED7D1D},9"
FRIENDLY_NAME = "{a45c254e-df1c-4efd-8020-67d146a850e0},14"


def not_present_guid(i):
    return "{%08X-BE7C-4000-8000-%012X}" % (0xB0000000 + i, i)


def render(active, not_present):
    lines = ["Windows Registry Editor Version 5.00", ""]

    def key(path, *values):
        lines.append(f"[{path}]")
        lines.extend(values)
        lines.append("")

    key(ROOT, '"Volume"=dword:00000032')
    key(IDT_APO + r"\LFX", f'"ApoClsIdIDT"="{IDT_LFX_CLASS}"')
    key(IDT_APO + r"\GFX", f'"ApoClsIdIDT"="{IDT_GFX_CLASS}"')

    def fx(guid, index):
        key(f"{RENDER}\\{guid}\\FxProperties", f'"{PRE_MIX}"="{IDT_LFX_CLASS}"',
            f'"{POST_MIX}"="{PRODUCT_CLASS}"', f'"{IDT_NAME}"="Bench endpoint {index}"')

    for i, guid in enumerate(active):
        fx(guid, i)
    for i in range(not_present):
        guid = not_present_guid(i)
        key(f"{RENDER}\\{guid}", '"DeviceState"=dword:00000004')
        key(f"{RENDER}\\{guid}\\Properties", f'"{FRIENDLY_NAME}"="Not present {i}"')
        fx(guid, len(active) + i)
    return "\n".join(lines) + "\n"


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--active", required=True)
    parser.add_argument("--not-present", type=int, required=True)
    args = parser.parse_args(argv)
    active = [g for g in args.active.split(",") if g]
    if not active or args.not_present < 0:
        parser.error("give the active GUIDs and a count of not-present endpoints")
    sys.stdout.write(render(active, args.not_present))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
