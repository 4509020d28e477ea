#!/usr/bin/env python3
"""Checks that every relative link in the given Markdown files resolves: the
file or folder it names exists beside the linking file, and a #fragment names
a heading of the Markdown file it points into. Links to other sites are left
alone. Prints each broken link; exits 1 if there is one.

Usage: scripts/check_doc_links.py FILE.md...
"""
import re
import sys
from pathlib import Path

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^(```|~~~).*?^\1", re.S | re.M)
CODE_SPAN = re.compile(r"`+[^`]*`+")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$", re.M)


def without_code(text):
    return CODE_SPAN.sub("", FENCE.sub("", text))


def anchor(heading):
    """The fragment that names a heading, as GitHub makes it."""
    text = CODE_SPAN.sub(lambda span: span.group(0).strip("`"), heading).lower()
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def anchors(path):
    return {anchor(heading) for heading in HEADING.findall(FENCE.sub("", path.read_text()))}


def broken_links(path):
    for target in LINK.findall(without_code(path.read_text())):
        if re.match(r"[a-z][a-z0-9+.-]*:", target):
            continue
        name, _, fragment = target.partition("#")
        linked = (path.parent / name).resolve() if name else path
        if not linked.exists():
            yield target, "no such file"
        elif fragment and linked.suffix == ".md" and fragment not in anchors(linked):
            yield target, "no such heading"


def main(files):
    broken = 0
    for file in files:
        for target, why in broken_links(Path(file)):
            print(f"{file}: ({target}): {why}")
            broken += 1
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
