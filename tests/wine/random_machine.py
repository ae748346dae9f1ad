#!/usr/bin/env python3
"""Random machines for the whole-pass comparison under Wine (differential.sh).

    random_machine.py --seed SEED --machine N --active GUID[,GUID...] --out DIR

Writes two UTF-8 .reg files into DIR:

- machine.reg: deletes the product, IDT and Render keys (and their 32-bit
  view copies), then lays a new machine: product defaults, feature keys,
  settings keys left by earlier passes, stale and odd "{" keys, IDT classes
  and plug-in keys, and endpoints. Some endpoints are Wine's active ones
  (--active, the GUIDs Wine's enumerator made for the prefix's ALSA devices):
  only their FxProperties and custom Properties values are written, into the
  key Wine made. The rest are registry-only Render keys with a friendly name,
  which Wine's enumerator loads as not present.
- cleanup.reg: what changes between the two passes: some registry-only
  endpoints go away (so their settings keys become stale) and a stale key
  may be added.

The same SEED and N always give the same files. Everything drawn here is a
case the library tells apart; what Wine does differently from Windows is left
out on purpose (see tests/wine/README.md, "Kept out of the random machines").
"""

import argparse
import os
import random
import sys

HKLM = "HKEY_LOCAL_MACHINE"
RENDER = HKLM + r"\SOFTWARE\Microsoft\Windows\CurrentVersion\MMDevices\Audio\Render"
PRODUCT = HKLM + r"\Software\Vexlo Labs"
ROOT = PRODUCT + r"\APO"
IDT = HKLM + r"\SOFTWARE\IDT"
RESET_KEYS = [
    PRODUCT,
    IDT,
    RENDER,
    HKLM + r"\SOFTWARE\Wow6432Node\Vexlo Labs",
    HKLM + r"\SOFTWARE\Wow6432Node\IDT",
]

PRODUCT_CLSID = "{6A2F9D10-3B47-4C85-9E21-D0B7C4F3A958}"
IDT_LFX_CLASS = "{A1A1A1A1-0000-4000-8000-00000000000A}"
IDT_GFX_CLASS = "{B2B2B2B2-0000-4000-8000-00000000000B}"
OTHER_CLASS = "{11111111-2222-3333-4444-555555555555}"
NULL_GUID = "{00000000-0000-0000-0000-000000000000}"

FX_SET = "{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D}"
PRE_MIX = FX_SET + ",1"
POST_MIX = FX_SET + ",2"
IDT_NAME_STORE = FX_SET + ",9"  # in Properties: the device's property store
IDT_NAME_FX = "{D04E05A6-594B-4fb6-A80D-01AF5EED7D1D},9"  # in FxProperties
INCLUDE_FLAG = "{E4A7C2B9-1D58-4F63-A0B2-7C9E3D5F8146},0"
PRODUCT_PROPERTY = "{B81D4C6E-7F20-4A93-8D5C-1E6F0A2B9C37},5"
FRIENDLY_NAME = "{a45c254e-df1c-4efd-8020-67d146a850e0},14"
MARKER = "VexloEndpointIsInitialized"

FEATURES = ["Ambrel", "Brisen", "Corvane", "Dallow", "Evrin", "Fennick", "Galvor",
            "Harlune", "Istra", "Jorvel", "Kestin"]
# One IDT endpoint name per endpoint, so no two endpoints share a plug-in
# settings key: the collection orders of Wine and of the emulated machine
# differ, and with a shared key the last endpoint seeded would decide its
# product property value.
IDT_NAMES = ["Speakers", "Headphones", "Line Out", "Digital\\SPDIF", "HDMI 1", "Rear",
             "Front Panel", "Subwoofer", "Monitor"]

REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_QWORD = 1, 2, 3, 4, 7, 11


def quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def utf16z(text):
    return (text + "\0").encode("utf-16-le")


class Value:
    def __init__(self, kind, data):
        self.kind, self.data = kind, data

    @staticmethod
    def sz(text):
        return Value(REG_SZ, text)

    @staticmethod
    def dword(number):
        return Value(REG_DWORD, number)

    def render(self, name):
        shown = "@" if name == "" else quote(name)
        if self.kind == REG_SZ:
            return f"{shown}={quote(self.data)}"
        if self.kind == REG_DWORD:
            return f"{shown}=dword:{self.data:08x}"
        data = self.data
        if isinstance(data, str):
            data = utf16z(data)
        head = "hex" if self.kind == REG_BINARY else f"hex({self.kind:x})"
        return f"{shown}={head}:" + ",".join(f"{b:02x}" for b in data)


class Machine:
    def __init__(self):
        self.keys = {}  # path -> list of (name, Value), in the order written
        self.order = []

    def key(self, path):
        if path not in self.keys:
            self.keys[path] = []
            self.order.append(path)
        return self.keys[path]

    def set(self, path, name, value):
        self.key(path).append((name, value))

    def render(self, preamble):
        lines = ["Windows Registry Editor Version 5.00", ""] + preamble
        for path in self.order:
            lines.append(f"[{path}]")
            lines.extend(value.render(name) for name, value in self.keys[path])
            lines.append("")
        return "\n".join(lines) + "\n"


def random_guid(rng, lower=False):
    text = "{%08X-%04X-%04X-%04X-%012X}" % (rng.getrandbits(32), rng.getrandbits(16),
                                           0x4000 | rng.getrandbits(12),
                                           0x8000 | rng.getrandbits(14), rng.getrandbits(48))
    return text.lower() if lower else text


def pick(rng, weighted):
    """weighted: list of (weight, item); returns one item."""
    total = sum(weight for weight, _ in weighted)
    point = rng.random() * total
    for weight, item in weighted:
        point -= weight
        if point < 0:
            return item
    return weighted[-1][1]


def class_value(rng, guid, limit, odd):
    """A class named in one of the forms the readers tell apart. limit is the
    reader's buffer in characters with the terminator (100 or 255); odd is
    the share of forms that do not name the class."""
    if rng.random() < odd:
        form = pick(rng, [(5, "too long"), (4, "empty"), (4, "null"), (4, "text"),
                          (4, "dword"), (4, "binary"), (3, "unbraced")])
    else:
        form = pick(rng, [(60, "upper"), (20, "lower"), (15, "expand"), (5, "fits")])
    if form == "upper":
        return Value.sz(guid)
    if form == "lower":
        return Value.sz(guid.lower())
    if form == "expand":
        return Value(REG_EXPAND_SZ, guid)
    if form == "fits":  # the longest text the buffer takes, then the parser decides
        return Value.sz(guid + " " * (limit - 1 - len(guid)))
    if form == "too long":
        return Value.sz(guid + " " * (limit - len(guid)))
    if form == "empty":
        return Value.sz("")
    if form == "null":
        return Value.sz(NULL_GUID)
    if form == "text":
        return Value.sz("not a class")
    if form == "dword":
        return Value.dword(1)
    if form == "binary":
        return Value(REG_BINARY, utf16z(guid))
    return Value.sz(guid[1:-1])


def effect_class(rng):
    return pick(rng, [(45, PRODUCT_CLSID), (18, IDT_LFX_CLASS), (18, IDT_GFX_CLASS),
                      (10, OTHER_CLASS), (9, random_guid(rng))])


def default_values(rng, count, prefix):
    """Defaults of the types another program may store, also over 1024 bytes,
    with names of 260 characters or more, and named like the values that
    seeding writes itself."""
    values = []
    used = set()
    for index in range(count):
        kind = pick(rng, [(25, "sz"), (25, "dword"), (15, "binary"), (8, "expand"), (8, "multi"),
                          (8, "qword"), (5, "default"), (3, "long name"), (3, "1024"),
                          (4, "large"), (4, "longer name"), (2, "marker"), (2, "product")])
        name = f"{prefix}{index}"
        if kind == "default":
            name = ""
        elif kind == "long name":
            name = (name + "_" * 259)[:259]
        elif kind == "longer name":
            name = (name + "_" * 600)[:rng.choice([260, 261, 600])]
        elif kind == "marker":
            name = MARKER if rng.random() < 0.7 else MARKER.lower()
        elif kind == "product":
            name = PRODUCT_PROPERTY
        if name.lower() in used:
            continue
        used.add(name.lower())
        if kind in ("sz", "default", "long name", "longer name"):
            value = Value.sz(f"{prefix} text {rng.randrange(1000)}")
        elif kind in ("dword", "marker", "product"):
            value = Value.dword(rng.choice([0, 1, rng.getrandbits(32)]))
        elif kind == "binary":
            value = Value(REG_BINARY, bytes(rng.getrandbits(8) for _ in range(rng.randrange(9))))
        elif kind in ("1024", "large"):
            size = 1024 if kind == "1024" else rng.choice([1025, 2048, 5000])
            value = Value(REG_BINARY, bytes(rng.getrandbits(8) for _ in range(size)))
        elif kind == "expand":
            value = Value(REG_EXPAND_SZ, "%SystemRoot%\\vexlo")
        elif kind == "multi":
            value = Value(REG_MULTI_SZ, "one\0two\0")
        else:
            value = Value(REG_QWORD, rng.getrandbits(64).to_bytes(8, "little"))
        values.append((name, value))
    return values


class Endpoint:
    def __init__(self, guid, active, index):
        self.guid, self.active, self.index = guid, active, index
        self.key = RENDER + "\\" + guid


def lay_endpoint(rng, machine, endpoint, lfx_class, gfx_class):
    fx = endpoint.key + r"\FxProperties"
    props = endpoint.key + r"\Properties"
    if not endpoint.active:
        machine.set(endpoint.key, "DeviceState", Value.dword(4))
        machine.set(props, FRIENDLY_NAME, Value.sz(f"Vexlo registry endpoint {endpoint.index}"))

    # A role first, so that every way of being listed, hosted or seeded into
    # a plug-in key comes up often; the forms of the values then add the
    # noise. side: the IDT side whose plug-in key the endpoint's classes
    # lead to (DetectIdtHost pairs LFX with pre-mix and GFX with post-mix;
    # the plug-in lookup takes the side from the mix slot that matched).
    role = pick(rng, [(20, "product"), (15, "idt"), (10, "idt and product"),
                      (20, "idt crossed"), (10, "include"), (5, "none"), (20, "random")])
    classes = {PRE_MIX: None, POST_MIX: None}
    side = None
    if role in ("idt", "idt and product", "idt crossed"):
        slot = rng.choice([PRE_MIX, POST_MIX])
        own = lfx_class if slot == PRE_MIX else gfx_class
        if role == "idt crossed":
            own = gfx_class if slot == PRE_MIX else lfx_class
        classes[slot] = own
        side = "LFX" if slot == PRE_MIX else "GFX"
        other = POST_MIX if slot == PRE_MIX else PRE_MIX
        if role != "idt" or rng.random() < 0.3:
            classes[other] = PRODUCT_CLSID
    elif role == "product":
        classes[rng.choice([PRE_MIX, POST_MIX])] = PRODUCT_CLSID
    elif role == "random":
        for slot in classes:
            if rng.random() < 0.7:
                classes[slot] = effect_class(rng)
    for slot in (PRE_MIX, POST_MIX):
        if classes[slot] is None and role != "none" and rng.random() < 0.3:
            classes[slot] = effect_class(rng)
        if classes[slot] is None:
            continue
        value_name = slot if rng.random() < 0.85 else slot.lower()
        machine.set(fx, value_name, class_value(rng, classes[slot], 100,
                                                odd=0.15 if role != "random" else 0.5))

    include_weight = 80 if role == "include" else 20
    include = pick(rng, [(60, None), (include_weight, Value.dword(rng.randrange(1, 1 << 32))),
                         (8, Value.dword(0)), (6, Value.sz("1")),
                         (6, Value(REG_BINARY, b"\x01\x00\x00\x00"))])
    if include is not None:
        machine.set(props, INCLUDE_FLAG, include)

    # The name the IDT readers find: from the property store first, else
    # from FxProperties; each endpoint has names of its own.
    base = IDT_NAMES[endpoint.index]
    names = [base, base + " alt"]
    named = side is not None and rng.random() < 0.9
    store = pick(rng, [(60 if not named else 35, None), (25, Value.sz(base)),
                       (5, Value.sz("")), (10, Value.dword(7))])
    if store is not None:
        machine.set(props, IDT_NAME_STORE, store)
    fx_name = pick(rng, [(40 if not named else 10, None), (35, Value.sz(rng.choice(names))),
                         (10, Value(REG_EXPAND_SZ, rng.choice(names))), (5, Value.sz("")),
                         (5, Value.sz((base + "x" * 254)[:254])),
                         (5, Value.sz((base + "x" * 255)[:255])), (5, Value.dword(3)),
                         (5, Value(REG_BINARY, utf16z(base)))])
    if fx_name is not None:
        machine.set(fx, IDT_NAME_FX, fx_name)
        if isinstance(fx_name.data, str) and len(fx_name.data) > 30:
            names.append(fx_name.data)
    # An empty name from the store is a name: its plug-in path has a doubled
    # backslash, which Wine collapses and the emulation rejects (see the
    # README), so no plug-in key is laid for it.
    if store is not None and store.kind == REG_SZ and store.data:
        found = store.data
    elif fx_name is not None and fx_name.kind in (REG_SZ, REG_EXPAND_SZ) and fx_name.data:
        found = fx_name.data
    else:
        found = rng.choice(names)
    plugins = set()
    if side is not None and rng.random() < 0.75:
        plugins.add((side, found))
    for name in names:
        for other_side in ("LFX", "GFX"):
            if rng.random() < 0.15:
                plugins.add((other_side, name))
    for plugin_side, name in sorted(plugins):
        plugin = IDT + f"\\APO\\{plugin_side}\\{name}\\plugins\\Vexlo"
        machine.key(plugin)
        if rng.random() < 0.4:
            machine.set(plugin, f"Plugin{endpoint.index}", Value.dword(rng.randrange(100)))
        if rng.random() < 0.2:
            machine.set(plugin + "\\" + rng.choice(FEATURES), "Kept", Value.sz("plugin"))

    product = pick(rng, [(40, None), (35, Value.dword(rng.randrange(1, 1 << 32))),
                         (10, Value.dword(0)), (10, Value(REG_BINARY, b"\x05\x00\x00\x00")),
                         (5, Value(REG_QWORD, b"\x05\x00\x00\x00\x00\x00\x00\x00"))])
    if product is not None:
        machine.set(fx, PRODUCT_PROPERTY, product)

    # Settings that an earlier pass (or another program) left for it.
    if rng.random() < 0.35:
        settings = ROOT + "\\" + (endpoint.guid.upper() if rng.random() < 0.8
                                  else endpoint.guid.lower())
        marker = pick(rng, [(30, None), (30, Value.dword(0x01040101)), (15, Value.dword(1)),
                            (20, Value.dword(0)), (5, Value(REG_BINARY, b"\x01\x00")),
                            (5, Value(REG_QWORD, b"\x01\x01\x04\x01\x00\x00\x00\x00")),
                            (5, Value(REG_QWORD, b"\x00" * 8))])
        machine.key(settings)
        if marker is not None:
            machine.set(settings, MARKER, marker)
        if rng.random() < 0.5:
            machine.set(settings, "Setting0", Value.sz("changed by the user"))
        if rng.random() < 0.2:  # larger than the probe of the copy
            machine.set(settings, "Setting1", Value(REG_BINARY, b"\x07" * 2000))
        if rng.random() < 0.3:
            machine.set(settings + "\\" + rng.choice(FEATURES), "Own", Value.dword(9))


def idt_class_value(rng, own):
    guid = pick(rng, [(75, own), (8, IDT_GFX_CLASS if own == IDT_LFX_CLASS else IDT_LFX_CLASS),
                      (7, PRODUCT_CLSID), (10, OTHER_CLASS)])
    return class_value(rng, guid, 255, odd=0.2)


def generate(seed, number, active_guids):
    rng = random.Random(f"{seed}/{number}")
    machine = Machine()

    lfx_class = IDT_LFX_CLASS
    gfx_class = IDT_GFX_CLASS
    for side, own in (("LFX", lfx_class), ("GFX", gfx_class)):
        if rng.random() < 0.85:
            machine.set(IDT + f"\\APO\\{side}", "ApoClsIdIDT", idt_class_value(rng, own))

    if rng.random() < 0.9:
        machine.key(ROOT)
        for name, value in default_values(rng, rng.randrange(7), "Setting"):
            machine.set(ROOT, name, value)
        for feature in FEATURES:
            if rng.random() < 0.4:
                path = ROOT + "\\" + feature
                machine.key(path)
                for name, value in default_values(rng, rng.randrange(4), feature):
                    machine.set(path, name, value)
        if rng.random() < 0.3:
            machine.set(ROOT + r"\Zeta", "NotAFeature", Value.dword(1))

    count_active = rng.randrange(len(active_guids) + 1)
    chosen = rng.sample(active_guids, count_active)
    count_registry = rng.randrange(5)
    endpoints = [Endpoint(guid, True, index) for index, guid in enumerate(chosen)]
    for index in range(count_registry):
        guid = random_guid(rng, lower=rng.random() < 0.3)
        endpoints.append(Endpoint(guid, False, count_active + index))
    for endpoint in endpoints:
        lay_endpoint(rng, machine, endpoint, lfx_class, gfx_class)

    # Stale and odd keys that begin with "{", and one that does not.
    for _ in range(rng.randrange(3)):
        stale = ROOT + "\\" + random_guid(rng)
        machine.set(stale, MARKER, Value.dword(0x01040101))
        if rng.random() < 0.5:
            machine.set(stale + r"\Ambrel\Deep", "x", Value.dword(1))
    if rng.random() < 0.3:
        machine.key(ROOT + r"\{not a guid")
    if endpoints and rng.random() < 0.3:
        machine.key(ROOT + "\\" + rng.choice(endpoints).guid.upper() + "-old")
    if rng.random() < 0.2:
        machine.key(ROOT + "\\xyz" + random_guid(rng))

    changes = Machine()
    gone = [e for e in endpoints if not e.active and rng.random() < 0.5]
    preamble = [f"[-{endpoint.key}]\n" for endpoint in gone]
    if rng.random() < 0.3:
        changes.set(ROOT + "\\" + random_guid(rng), MARKER, Value.dword(1))

    reset = [f"[-{key}]\n" for key in RESET_KEYS]
    return machine.render(reset), changes.render(preamble)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", required=True)
    parser.add_argument("--machine", type=int, required=True)
    parser.add_argument("--active", required=True, help="Wine's active endpoint GUIDs, comma-separated")
    parser.add_argument("--out", required=True)
    args = parser.parse_args(argv[1:])
    active = [guid for guid in args.active.split(",") if guid]
    if len(active) + 4 > len(IDT_NAMES):
        print(f"random_machine.py: at most {len(IDT_NAMES) - 4} active endpoints", file=sys.stderr)
        return 2
    machine, changes = generate(args.seed, args.machine, active)
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "machine.reg"), "w", encoding="utf-8") as handle:
        handle.write(machine)
    with open(os.path.join(args.out, "cleanup.reg"), "w", encoding="utf-8") as handle:
        handle.write(changes)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
