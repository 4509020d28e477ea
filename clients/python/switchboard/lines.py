"""Cuts the bytes read from a socket into lines, refusing one too long to be a message."""

from typing import List

from .errors import LineTooLong

# The text of a 16 MiB document, the longest line a service reads or writes;
# a CR before the LF is not counted.
MAX_LINE = 22_369_624


def _too_long(line: bytes) -> bool:
    if len(line) <= MAX_LINE:
        return False
    return len(line) > MAX_LINE + 1 or not line.endswith(b"\r")


class LineSplitter:
    """Hands back whole lines without their LF (and a CR before it). What is
    left of a line after the last LF is kept, and refused as soon as it is
    longer than a line may be, so a line is never held much past the limit."""

    def __init__(self) -> None:
        self._partial = bytearray()

    @property
    def in_line(self) -> bool:
        """True while a line has begun and not ended."""
        return bool(self._partial)

    def feed(self, chunk: bytes) -> List[bytes]:
        """The lines that `chunk` ends; raises LineTooLong for a line too long."""
        end = chunk.find(b"\n")
        if end < 0:
            self._partial += chunk
            self._refuse_if_too_long(self._partial)
            return []
        first = chunk[:end]
        if self._partial:
            self._partial += first
            first = bytes(self._partial)
        lines = chunk[end + 1:].split(b"\n")
        lines[0:0] = [first]
        self._partial = bytearray(lines.pop())
        self._refuse_if_too_long(self._partial)
        return [self._without_cr(line) for line in lines]

    @staticmethod
    def _without_cr(line: bytes) -> bytes:
        line = line[:-1] if line.endswith(b"\r") else line
        if len(line) > MAX_LINE:
            raise LineTooLong("a line longer than %d bytes" % MAX_LINE)
        return line

    @staticmethod
    def _refuse_if_too_long(partial: bytearray) -> None:
        if _too_long(partial):
            raise LineTooLong("a line longer than %d bytes" % MAX_LINE)
