import assert from "node:assert/strict";
import { test } from "node:test";
import { serialize } from "bson";
import { BadLineError, InvalidTextError, MAX_LINE_BYTES } from "../dist/index.js";
import { decodeLine, encodeLine } from "../dist/codec.js";

const PING = "HAAAABJjb21tYW5kAAACAAAAAAAACmRhdGEAAA==";
const PONG = "KAAAABJjb21tYW5kAAACAAAAAAAAA2RhdGEADAAAAAhwb25nAAEAAA==";

const base64 = (document) => Buffer.from(serialize(document)).toString("base64");

test("lines are byte for byte what the service sends", () => {
  assert.equal(encodeLine(512, null), PING + "\n");
  assert.equal(encodeLine(512, { pong: true }), PONG + "\n");
  assert.equal(encodeLine(512n, null), PING + "\n");
});

test("a pong decodes to its command and data", () => {
  assert.deepEqual(decodeLine(PONG), { command: 512, data: { pong: true } });
  assert.deepEqual(decodeLine(PING), { command: 512, data: null });
});

test("int64 values past 2^53 stay exact as bigint, smaller ones are numbers", () => {
  const big = (1n << 62n) + 1n;
  const line = encodeLine(1n << 60n, { big, small: 7n, list: [big, -big], nested: { big } }).trimEnd();
  const { command, data } = decodeLine(line);
  assert.equal(command, 1n << 60n);
  assert.deepEqual(data, { big, small: 7, list: [big, -big], nested: { big } });
});

test("a document without command is a handshake", () => {
  assert.deepEqual(decodeLine(base64({ data: { name: "x" } })), { command: 0, data: { name: "x" } });
});

test("commands that are no integer from 0 to 2^63 - 1 are not sent", () => {
  for (const command of [-1, 1.5, 2 ** 53, 1n << 63n, -1n]) {
    assert.throws(() => encodeLine(command, null), RangeError, String(command));
  }
});

test("a message larger than 16 MiB is not sent, one of 16 MiB is", () => {
  const text = (length) => ({ t: "x".repeat(length) });
  // The document's envelope and the text's element take 41 bytes.
  assert.equal(encodeLine(1, text((16 << 20) - 41)).length, MAX_LINE_BYTES + 1);
  assert.throws(() => encodeLine(1, text((16 << 20) - 40)), RangeError);
});

test("lines that are not base64 of one message document are bad lines", () => {
  const cases = {
    "empty line": "",
    "length not a multiple of 4": PING.slice(0, -1),
    "a character outside the alphabet": "HAAA*BJj" + PING.slice(8),
    "text after the padding": PING + "AAAA",
    "base64 of no BSON": Buffer.from("hello world!").toString("base64"),
    "a document with bytes after it": Buffer.concat([Buffer.from(PING, "base64"), Buffer.from([0])]).toString("base64"),
    "data that is not a document": base64({ command: 1, data: "text" }),
    "a negative command": base64({ command: -1, data: null }),
    "a command that is text": base64({ command: "512", data: null }),
  };
  for (const [name, line] of Object.entries(cases)) {
    assert.throws(() => decodeLine(line), BadLineError, name);
  }
});

test("text that is not UTF-8 decodes with an error kept for that message, and its bytes", () => {
  const document = Buffer.from(serialize({ command: 7, data: { id: 3, text: "ab" } }));
  document[document.indexOf("ab")] = 0xff;
  const decoded = decodeLine(document.toString("base64"));
  assert.equal(decoded.command, 7);
  assert.equal(decoded.data.id, 3);
  assert.equal(decoded.data.text, "\ufffdb");
  assert.ok(decoded.textError instanceof InvalidTextError);
  assert.deepEqual(Buffer.from(decoded.textError.document), document);
});
