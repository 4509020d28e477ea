import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  CallTimeoutError,
  ClosedError,
  ConnectionLostError,
  MAX_DOCUMENT_BYTES,
  ServiceError,
  connect,
} from "../dist/index.js";
import { buildDir, startService } from "./services.mjs";

const skip = buildDir === undefined && "SB_BUILD_DIR names no build";

describe("against switchboard", { skip }, () => {
  let service;
  before(async () => (service = await startService("switchboard")));
  after(() => service.stop());

  test("greets, takes the handshake and answers pings", async () => {
    const client = await connect({ host: "127.0.0.1", port: service.port, name: "ts-test" });
    assert.equal(client.greeting.name, "Switchboard");
    assert.match(client.greeting.address, /^127\.0\.0\.1:\d+$/);
    const roundTrip = await client.ping();
    assert.ok(roundTrip > 0 && Number.isFinite(roundTrip));
    await service.logged(/Handshake received .*interface=\{"name":"ts-test"\}/);
    await client.close();
  });

  test("a call that gets no reply times out, and the client goes on", async () => {
    const client = await connect({ host: "127.0.0.1", port: service.port });
    await assert.rejects(client.call(4321, { x: 1 }, { timeout: 200 }), CallTimeoutError);
    assert.ok((await client.ping()) > 0);
    await client.close();
    await assert.rejects(client.ping(), ClosedError);
  });

  test("over IPv6 loopback too", async () => {
    const client = await connect({ host: "::1", port: service.port });
    assert.match(client.greeting.address, /^\[::1\]:\d+$/);
    await client.close();
  });
});

describe("a service stopping mid-call", { skip }, () => {
  test("fails the call at once with ConnectionLostError and ends the messages", async () => {
    const service = await startService("switchboard");
    const client = await connect({ host: "127.0.0.1", port: service.port });
    const call = assert.rejects(client.call(4321, {}, { timeout: 600_000 }), ConnectionLostError);
    await client.ping();
    const messages = client[Symbol.asyncIterator]();
    assert.equal(await service.stop(), 0);
    await call;
    assert.deepEqual(await messages.next(), { value: undefined, done: true });
  });
});

describe("against the hub example", { skip }, () => {
  let service;
  before(async () => (service = await startService("hub")));
  after(() => service.stop());

  const open = (name) => connect({ host: "127.0.0.1", port: service.port, name });

  test("a call is answered, and an error in the reply is a ServiceError", async () => {
    const client = await open("caller");
    const reply = await client.call(2000, { subject: "news" });
    assert.equal(reply.ok, true);
    await assert.rejects(client.call(2001, { subject: "sport" }), (error) => {
      return error instanceof ServiceError && error.message === "not subscribed" && error.command === 2001;
    });
    await client.close();
  });

  test("messages pushed from one client reach another in order", async () => {
    const [reader, writer] = [await open("reader"), await open("writer")];
    await reader.call(2000, { subject: "news" });
    assert.equal((await writer.call(2002, { subject: "news", message: "one" })).delivered, 1);
    await writer.call(2003, { to: "reader", message: "two" });
    const received = [];
    for await (const message of reader) {
      received.push(message);
      if (received.length === 2) break;
    }
    assert.deepEqual(received, [
      { command: 2004, data: { subject: "news", from: "writer", message: "one" } },
      { command: 2004, data: { from: "writer", message: "two" } },
    ]);
    await Promise.all([reader.close(), writer.close()]);
  });
});

describe("against the echo example", { skip }, () => {
  let service;
  before(async () => (service = await startService("echo")));
  after(() => service.stop());

  test("int64 values come back exact", async () => {
    const client = await connect({ host: "127.0.0.1", port: service.port });
    const values = { past53: (1n << 62n) + 1n, negative: -(1n << 60n) - 3n, small: 5n, max: (1n << 63n) - 1n };
    const reply = await client.call(1000, values);
    assert.deepEqual({ ...reply, id: undefined }, { past53: values.past53, negative: values.negative, small: 5, max: values.max, id: undefined });
    await client.close();
  });

  test("a message of the largest size goes there and back", async () => {
    const client = await connect({ host: "127.0.0.1", port: service.port });
    // With its command, its id and the text's own element, the document is 16 MiB exactly.
    const text = "x".repeat(MAX_DOCUMENT_BYTES - 49);
    const reply = await client.call(1000, { t: text });
    assert.equal(reply.t, text);
    assert.ok((await client.ping()) > 0);
    await client.close();
  });
});
