"""Cutting what a socket reads into lines, at the limit and across reads."""

import unittest
from typing import List

from switchboard.errors import LineTooLong
from switchboard.lines import MAX_LINE, LineSplitter


def split(*chunks: bytes) -> List[bytes]:
    splitter = LineSplitter()
    return [line for chunk in chunks for line in splitter.feed(chunk)]


class LineSplitterTest(unittest.TestCase):
    def test_lines_across_reads(self) -> None:
        cases = [
            ("two lines in one read", [b"ab\ncd\n"], [b"ab", b"cd"]),
            ("a line over three reads", [b"a", b"b", b"c\n"], [b"abc"]),
            ("a CR before the LF is dropped", [b"ab\r\n"], [b"ab"]),
            ("a CR and its LF in two reads", [b"ab\r", b"\ncd\n"], [b"ab", b"cd"]),
            ("an unfinished line is held back", [b"ab\ncd"], [b"ab"]),
            ("an empty line", [b"\n"], [b""]),
        ]
        for what, chunks, lines in cases:
            with self.subTest(what):
                self.assertEqual(split(*chunks), lines)

    def test_the_longest_line_is_read(self) -> None:
        longest = b"A" * MAX_LINE
        cases = [
            ("in one read", [longest + b"\n"]),
            ("with a CR", [longest + b"\r\n"]),
            ("with its CR and LF in a read of their own", [longest, b"\r", b"\n"]),
        ]
        for what, chunks in cases:
            with self.subTest(what):
                self.assertEqual(split(*chunks), [longest])

    def test_a_longer_line_is_refused_before_its_lf(self) -> None:
        longest = b"A" * MAX_LINE
        cases = [
            ("one byte more, unfinished", [longest + b"A"]),
            ("one byte more, across reads", [longest[:100], longest[100:], b"A"]),
            ("a CR that is not the end", [longest + b"\rA"]),
            ("one byte more, then its LF", [longest + b"A\n"]),
            ("after a line that fitted", [b"ab\n" + longest + b"A"]),
        ]
        for what, chunks in cases:
            with self.subTest(what):
                with self.assertRaises(LineTooLong):
                    split(*chunks)


if __name__ == "__main__":
    unittest.main()
