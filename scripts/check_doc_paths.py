#!/usr/bin/env python3
"""Checks that every file path an installed document gives exists where it is
installed. DOCROOT is the folder the documents were installed into with their
source-tree layout (PREFIX/share/doc/PACKAGE); PREFIX is the install prefix.
A path in a code span, or in a comment that heads a code block, resolves
against the document's folder, DOCROOT, the installed headers
(PREFIX/include/switchboard) or PREFIX; a DIR/ path stands for PREFIX, and
/usr/share/doc/PACKAGE/ for DOCROOT. Other absolute paths are the system's or
another package's, theirs to check. A file that is not installed is named as
"the source tree's `scripts/package.sh`". Prints each path that is not there;
exits 1 if there is one.

Usage: scripts/check_doc_paths.py PREFIX DOCROOT FILE.md...
"""
import re
import sys
from pathlib import Path

FENCE = re.compile(r"^[ \t]*(```|~~~).*?^[ \t]*\1", re.S | re.M)
CODE_SPAN = re.compile(r"`([^`]+)`")
SOURCE_TREE = "source tree's"
HEADING_COMMENT = re.compile(r"[^\n]*\n\s*(?://|#)\s+(\S+)")
# A word with a slash that ends in a file's extension or a folder's slash.
PATH = re.compile(r"(?<![\w.$/-])((?:/|DIR/)?[\w.-]+(?:/[\w.-]+)*(?:/|\.(?:h|cpp|md|py|sh|txt|cmake|ts|json)))(?![\w/])")


def named_paths(text):
    """The paths of prose code spans and of the comments that head fenced
    blocks, but not those the text gives as "the source tree's `...`"."""
    for block in FENCE.finditer(text):
        if heading := HEADING_COMMENT.match(block.group(0)):
            yield from PATH.findall(heading.group(1).rstrip(":"))
    prose = FENCE.sub("", text)
    for span in CODE_SPAN.finditer(prose):
        before = " ".join(prose[max(0, span.start() - 20):span.start()].split())
        if not before.endswith(SOURCE_TREE):
            yield from PATH.findall(span.group(1))


def installed(path, document, prefix, docroot):
    own_docs = f"/usr/share/doc/{docroot.name}/"
    if path.startswith("/"):
        return not path.startswith(own_docs) or (docroot / path[len(own_docs):]).exists()
    if path.startswith("DIR/"):
        return (prefix / path[len("DIR/"):]).exists()
    if "/" not in path.rstrip("/"):
        return True  # a bare file name, not a path
    roots = (document.parent, docroot, prefix / "include" / "switchboard", prefix)
    return any((root / path).exists() for root in roots)


def missing_paths(document, prefix, docroot):
    for path in named_paths(document.read_text()):
        if not installed(path, document, prefix, docroot):
            yield path


def main(prefix, docroot, files):
    missing = 0
    for file in files:
        for path in missing_paths(Path(file), Path(prefix), Path(docroot)):
            print(f"{file}: {path}: not installed")
            missing += 1
    return 1 if missing else 0


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3:]))
