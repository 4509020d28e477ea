// One message on the wire is one line: the base64 text of a BSON document
// {command: int64, data: document or null}, then LF.
import { Long, deserialize, serialize, type Document } from "bson";
import { BadLineError, InvalidTextError } from "./errors.js";
import { MAX_DOCUMENT_BYTES } from "./limits.js";

export const COMMAND_HANDSHAKE = 0;
export const COMMAND_PING = 512;

/** A command code: a number, or a bigint past 2^53. */
export type Command = number | bigint;

/** A message's values: int64 past 2^53 as bigint, every other number as number. */
export type Data = Document;

/** One decoded line. `textError` is set when a text in it was not valid UTF-8 (its strings then hold U+FFFD). */
export interface Decoded {
  command: Command;
  data: Data | null;
  textError?: InvalidTextError;
}

const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;
const MAX_COMMAND = (1n << 63n) - 1n;
const LOSSY = { validation: { utf8: false } } as const;

/** The line for one message, LF included. */
export function encodeLine(command: Command, data: Data | null): string {
  const document = serialize({ command: commandValue(command), data });
  // The service would end the connection at a longer line.
  if (document.byteLength > MAX_DOCUMENT_BYTES) {
    throw new RangeError(`a message of ${document.byteLength} bytes is larger than ${MAX_DOCUMENT_BYTES}`);
  }
  return Buffer.from(document.buffer, document.byteOffset, document.byteLength).toString("base64") + "\n";
}

/** The message in a line without its LF (and CR); throws BadLineError. */
export function decodeLine(line: string): Decoded {
  const document = base64Bytes(line);
  try {
    return envelope(deserialize(document));
  } catch (strictError) {
    return withInvalidText(document, strictError);
  }
}

// The service sends commands as int64, so the client does too.
function commandValue(command: Command): bigint {
  const value = typeof command === "bigint" ? command : Number.isSafeInteger(command) ? BigInt(command) : -1n;
  if (value < 0n || value > MAX_COMMAND) throw new RangeError(`command ${command} is not an integer from 0 to 2^63 - 1`);
  return value;
}

function base64Bytes(line: string): Buffer {
  if (line.length % 4 !== 0 || !BASE64.test(line)) throw new BadLineError("the peer sent a line that is not base64");
  return Buffer.from(line, "base64");
}

// A document that decodes only without checking its text is a whole message
// whose text is wrong; one that does not decode either is a bad line.
function withInvalidText(document: Buffer, strictError: unknown): Decoded {
  if (strictError instanceof BadLineError) throw strictError;
  let lossy: Document;
  try {
    lossy = deserialize(document, LOSSY);
  } catch (error) {
    throw new BadLineError(`the peer sent a line that is not a BSON document: ${(error as Error).message}`, {
      cause: error,
    });
  }
  const decoded = envelope(lossy);
  return { ...decoded, textError: new InvalidTextError(decoded.command, document) };
}

function envelope(document: Document): Decoded {
  const command = document["command"] === undefined ? COMMAND_HANDSHAKE : commandOf(document["command"]);
  const data: unknown = document["data"] ?? null;
  if (data !== null && !isPlainObject(data)) throw new BadLineError("the peer sent a message whose data is not a document");
  return { command, data: data && (exactIntegers(data) as Data) };
}

function commandOf(value: unknown): Command {
  const command = value instanceof Long ? exactInteger(value) : value;
  if (typeof command === "bigint" && command >= 0n) return command;
  if (typeof command === "number" && Number.isSafeInteger(command) && command >= 0) return command;
  throw new BadLineError("the peer sent a message whose command is not a whole number from 0");
}

// BSON's decoder hands int64 values past 2^53 over as Long; they become bigint.
function exactIntegers(value: unknown): unknown {
  if (value instanceof Long) return exactInteger(value);
  if (Array.isArray(value)) {
    for (let i = 0; i < value.length; ++i) value[i] = exactIntegers(value[i]);
  } else if (isPlainObject(value)) {
    for (const key of Object.keys(value)) value[key] = exactIntegers(value[key]);
  }
  return value;
}

function exactInteger(value: Long): Command {
  const exact = value.toBigInt();
  return exact >= BigInt(Number.MIN_SAFE_INTEGER) && exact <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(exact) : exact;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && Object.getPrototypeOf(value) === Object.prototype;
}
