#!/usr/bin/env python3
"""Writes the debug server's list of commands into README.md, from the command table
(src/debug/debug_commands.cpp): every row in table order with the request fields its handler reads
besides "cmd" and "id". The list sits between two marker lines in the README's debug-server
paragraph and is replaced whole; nothing else in the file changes.

    debug_command_readme.py            rewrite the list
    debug_command_readme.py --check    exit 1 (naming the first difference) when the list is stale

The debug test `command_readme` compares the README with the table as the server holds it.
"""
import argparse
import itertools
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = os.path.join(ROOT, "src", "debug", "debug_commands.cpp")
README = os.path.join(ROOT, "README.md")
BEGIN = "  <!-- debug commands: made by tools/debug_command_readme.py from the command table -->"
END = "  <!-- end of debug commands -->"
ROW = re.compile(r'^\s*\{"(\w+)", \w+, "([a-z0-9_ ]*)"\},\s*$')


def rows():
    """(name, [field, ...]) of every row of the table, in table order."""
    found = []
    for line in open(TABLE, encoding="utf-8"):
        m = ROW.match(line)
        if m:
            found.append((m.group(1), m.group(2).split()))
    return found


def section():
    lines = [BEGIN, "", '  | command | request fields besides "cmd" and "id" |', "  | --- | --- |"]
    for name, fields in rows():
        lines.append("  | `%s` | %s |" % (name, ", ".join("`%s`" % f for f in fields)))
    lines += ["", END]
    return lines


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--check", action="store_true", help="only tell whether the README's list is current")
    args = ap.parse_args()
    text = open(README, encoding="utf-8").read().split("\n")
    if BEGIN not in text or END not in text:
        sys.exit("README.md has no debug command list markers")
    start, end = text.index(BEGIN), text.index(END)
    made = section()
    if args.check:
        for a, b in itertools.zip_longest(text[start:end + 1], made, fillvalue="<nothing>"):
            if a != b:
                print("README.md's debug command list is stale at:\n  has:  %s\n  want: %s" % (a, b))
                print("run tools/debug_command_readme.py")
                return 1
        return 0
    text[start:end + 1] = made
    with open(README, "w", encoding="utf-8") as out:
        out.write("\n".join(text))
    return 0


if __name__ == "__main__":
    sys.exit(main())
