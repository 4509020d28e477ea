import assert from "node:assert/strict";
import { test } from "node:test";
import { LineTooLongError, MAX_LINE_BYTES } from "../dist/index.js";
import { LineSplitter } from "../dist/line_splitter.js";

function splitAll(chunks) {
  const splitter = new LineSplitter();
  const lines = [];
  for (const chunk of chunks) splitter.split(chunk, (line) => lines.push(line));
  return { lines, midLine: splitter.midLine };
}

test("lines are cut at LF across chunks, without a CR before the LF", () => {
  const cases = [
    { chunks: ["ab\ncd\n"], lines: ["ab", "cd"], midLine: false },
    { chunks: ["a", "b\nc", "d\n"], lines: ["ab", "cd"], midLine: false },
    { chunks: ["ab\r\n", "cd\r", "\n"], lines: ["ab", "cd"], midLine: false },
    { chunks: ["ab\ncd"], lines: ["ab"], midLine: true },
    { chunks: ["\n"], lines: [""], midLine: false },
  ];
  for (const { chunks, lines, midLine } of cases) {
    assert.deepEqual(splitAll(chunks), { lines, midLine }, JSON.stringify(chunks));
  }
});

test("a line at the limit passes, with or without CR", () => {
  const full = "A".repeat(MAX_LINE_BYTES);
  assert.equal(splitAll([full, "\r\n"]).lines[0].length, MAX_LINE_BYTES);
  assert.equal(splitAll([full + "\n"]).lines[0].length, MAX_LINE_BYTES);
});

test("a line past the limit is refused before its LF arrives", () => {
  const splitter = new LineSplitter();
  const lines = [];
  splitter.split("ok\n" + "A".repeat(MAX_LINE_BYTES), (line) => lines.push(line));
  // One more byte may still be the CR before an LF; two cannot.
  splitter.split("\r", (line) => lines.push(line));
  assert.throws(() => splitter.split("A", () => {}), LineTooLongError);
  assert.deepEqual(lines, ["ok"]);
});

test("a whole line past the limit is refused", () => {
  assert.throws(() => splitAll(["A".repeat(MAX_LINE_BYTES + 1) + "\n"]), LineTooLongError);
});
