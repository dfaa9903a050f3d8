#!/usr/bin/env python3
"""The floors at link level: no library of the machine calls a function (or reads a variable) that
only a library of a higher floor defines. Include lines can hide such a call (a declaration written
out by hand, a header of the lower floor declaring what a higher one defines); the symbols cannot.

    check_symbols.py <build dir> <machine floors> <floor> [<floor> ...]

Each floor is a space-separated list of folders, lowest first, as check_layers.cmake orders them;
the library of folder F is <build dir>/src/F/libvx_F.a. The first <machine floors> floors are the
machine's: each of their libraries is checked against every floor above its own, the machine's
included (so a machine of several floors keeps its own order too). The libraries of the floors
above the machine are not checked: they still call each other where check_layers.cmake's ALLOW
list lets them, which the symbols cannot tell apart. Prints every fault, then exits 1 if any.
"""
import os
import subprocess
import sys


def symbols(lib):
    """(defined, undefined) global symbol names of a static library."""
    out = subprocess.run(["nm", "--format=posix", lib], capture_output=True, text=True, check=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 2 or fields[0].endswith(":"):
            continue  # a member's heading
        name, kind = fields[0], fields[1]
        if kind == "U":
            undefined.add(name)
        elif kind.isupper():  # global: text, data, bss, read-only, weak, unique
            defined.add(name)
    return defined, undefined


def main():
    if len(sys.argv) < 4 or not sys.argv[2].isdigit():
        sys.exit(__doc__)
    build, machine, floors = sys.argv[1], int(sys.argv[2]), [f.split() for f in sys.argv[3:]]
    if machine > len(floors):
        sys.exit("check_symbols: %d machine floors, but only %d floors" % (machine, len(floors)))
    level, libs = {}, {}
    for i, floor in enumerate(floors):
        for folder in floor:
            lib = os.path.join(build, "src", folder, "libvx_%s.a" % folder)
            if os.path.exists(lib):
                level[folder], libs[folder] = i, symbols(lib)
    if not libs:
        sys.exit("check_symbols: no libraries under %s/src" % build)
    faults = 0
    for folder, (defined, undefined) in sorted(libs.items()):
        if level[folder] >= machine:
            continue
        below = set(defined)
        for other, (d, _) in libs.items():
            if level[other] <= level[folder]:
                below |= d
        for name in sorted(undefined - below):
            above = sorted(o for o, (d, _) in libs.items() if level[o] > level[folder] and name in d)
            if above:
                print("layering: %s uses %s, which only %s defines (a floor above it)" % (folder, name, ", ".join(above)))
                faults += 1
    if faults:
        print("check_symbols: %d fault(s)" % faults)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
