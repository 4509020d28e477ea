import assert from "node:assert/strict";
import { after, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { serialize } from "bson";
import {
  BadLineError,
  ClosedError,
  ConnectError,
  ConnectionLostError,
  GreetingError,
  InvalidTextError,
  LineTooLongError,
  MAX_LINE_BYTES,
  connect,
} from "../dist/index.js";
import { encodeLine } from "../dist/codec.js";
import { GREETING, fakeService, greetingService } from "./fake_service.mjs";

const services = [];
after(() => Promise.all(services.map((service) => service.close())));

async function start(make) {
  const service = await make;
  services.push(service);
  return service;
}

// Rejects with what `iterator.next()` rejects with, after taking `count` messages.
async function nextAfter(client, count) {
  const iterator = client[Symbol.asyncIterator]();
  const messages = [];
  for (let i = 0; i < count; ++i) messages.push((await iterator.next()).value);
  return { messages, next: iterator.next() };
}

test("a port nobody listens on is a ConnectError", async () => {
  const service = await fakeService(() => {});
  const { port } = service;
  await service.close();
  await assert.rejects(connect({ host: "127.0.0.1", port }), ConnectError);
});

test("a first line that is missing or not a greeting is a GreetingError", async () => {
  const cases = {
    "silence": () => {},
    "the end of the stream": (socket) => socket.end(),
    "a ping": (socket) => socket.write(encodeLine(512, null)),
    "a greeting without address": (socket) => socket.write(encodeLine(0, { name: "Fake" })),
    "garbage": (socket) => socket.write("hello\n"),
  };
  for (const [name, behave] of Object.entries(cases)) {
    const { port } = await start(fakeService(behave));
    await assert.rejects(connect({ host: "127.0.0.1", port, timeout: 300 }), GreetingError, name);
  }
});

test("the greeting is kept and the handshake sent with the name", async () => {
  let received;
  const { port } = await start(
    fakeService((socket) => {
      let text = "";
      socket.write(GREETING);
      socket.on("data", (chunk) => (text += chunk));
      received = new Promise((resolve) => socket.on("end", () => resolve(text)));
    }),
  );
  const client = await connect({ host: "127.0.0.1", port, name: "ui" });
  assert.deepEqual(client.greeting, { name: "Fake", address: "127.0.0.1:1" });
  await client.close();
  assert.equal(await received, encodeLine(0, { name: "ui" }));
});

test("a line over the limit ends the connection before its LF, after the messages before it", async () => {
  const { port } = await start(
    greetingService((socket) => {
      socket.write(encodeLine(7, { n: 1 }));
      socket.write("A".repeat(MAX_LINE_BYTES + 2));
    }),
  );
  const client = await connect({ host: "127.0.0.1", port });
  const { messages, next } = await nextAfter(client, 1);
  assert.deepEqual(messages, [{ command: 7, data: { n: 1 } }]);
  await assert.rejects(next, LineTooLongError);
  await assert.rejects(client.ping(), LineTooLongError);
});

test("garbage ends the connection with a BadLineError, and every pending call with it", async () => {
  const { port } = await start(
    greetingService((socket) => socket.on("data", () => socket.write("not base64!\n"))),
  );
  const client = await connect({ host: "127.0.0.1", port });
  const call = client.call(2000, { subject: "news" });
  await assert.rejects(call, BadLineError);
  await assert.rejects(nextAfter(client, 0).then(({ next }) => next), BadLineError);
});

test("text that is not UTF-8 fails that message only", async () => {
  const bad = Buffer.from(serialize({ command: 2004n, data: { message: "ab" } }));
  bad[bad.indexOf("ab")] = 0xc3;
  const { port } = await start(
    greetingService((socket) => {
      socket.write(bad.toString("base64") + "\n");
      socket.write(encodeLine(2004, { message: "fine" }));
    }),
  );
  const client = await connect({ host: "127.0.0.1", port });
  const { messages } = await nextAfter(client, 2);
  assert.equal(messages[0].command, 2004);
  assert.throws(() => messages[0].data, (error) => error instanceof InvalidTextError && Buffer.from(error.document).equals(bad));
  assert.deepEqual(messages[1].data, { message: "fine" });
  assert.equal(typeof (await client.ping()), "number");
  await client.close();
});

test("a reset in mid-line fails the reader and every pending ping at once", async () => {
  const { port } = await start(
    greetingService((socket) => {
      socket.write("HAAAABJjb21tYW5k");
      socket.on("data", () => socket.resetAndDestroy());
    }),
  );
  const client = await connect({ host: "127.0.0.1", port });
  const { next } = await nextAfter(client, 0);
  await assert.rejects(client.call(9, {}, { timeout: 60_000 }), ConnectionLostError);
  await assert.rejects(next, ConnectionLostError);
});

test("an end in mid-line is a lost connection; an end between lines ends the messages", async () => {
  for (const [tail, ending] of [["HAAAABJj", ConnectionLostError], ["", undefined]]) {
    const { port } = await start(
      greetingService((socket) => socket.end(encodeLine(7, null) + tail)),
    );
    const client = await connect({ host: "127.0.0.1", port });
    const { messages, next } = await nextAfter(client, 1);
    assert.deepEqual(messages, [{ command: 7, data: null }]);
    if (ending) await assert.rejects(next, ending);
    else assert.deepEqual(await next, { value: undefined, done: true });
  }
});

test("a ping from the peer is answered with a pong", async () => {
  let answered;
  const pong = new Promise((resolve) => (answered = resolve));
  const { port } = await start(
    fakeService((socket) => {
      socket.write(GREETING + encodeLine(512, null));
      socket.setEncoding("latin1");
      socket.on("data", (text) => answered(text));
    }),
  );
  const client = await connect({ host: "127.0.0.1", port });
  assert.equal(await pong, encodeLine(512, { pong: true }));
  await client.close();
});

test("sends wait while a peer that never reads holds the bytes, and fail once the connection ends", async () => {
  const endings = [
    { name: "the peer resets", end: (peer) => peer.resetAndDestroy(), error: ConnectionLostError },
    // close() gives up on what cannot leave instead of waiting for it.
    { name: "the client closes", end: (peer, client) => client.close(), error: ClosedError },
  ];
  for (const { name, end, error } of endings) {
    let peer;
    const { port } = await start(
      fakeService((socket) => {
        peer = socket;
        socket.pause();
        socket.write(GREETING);
      }),
    );
    const client = await connect({ host: "127.0.0.1", port, maxUnwrittenBytes: 1 << 16 });
    const data = { text: "x".repeat(1 << 16) };
    // The kernel's buffers take some megabytes before the client has to hold any.
    let blocked;
    for (let sent = 0; sent < 4096 && blocked === undefined; ++sent) {
      const send = client.send(1000, data);
      const settled = await Promise.race([send.then(() => true), sleep(200).then(() => false)]);
      if (!settled) blocked = send;
    }
    assert.ok(blocked, `a send waited (${name})`);
    const failed = assert.rejects(blocked, error, name);
    end(peer, client);
    await failed;
    await client.close();
  }
});

test("unread messages stop the reading until they are read, and none is lost", async () => {
  const count = 2000;
  let drained;
  const { port } = await start(
    greetingService((socket) => {
      let text = "";
      for (let n = 0; n < count; ++n) text += encodeLine(7, { n, pad: "x".repeat(8 << 10) });
      drained = new Promise((resolve) => socket.write(text, resolve));
    }),
  );
  const client = await connect({ host: "127.0.0.1", port, maxUnreadMessages: 10 });
  const held = await Promise.race([drained.then(() => false), sleep(500).then(() => true)]);
  assert.ok(held, "the service could not write everything while nobody read");
  const { messages } = await nextAfter(client, count);
  assert.deepEqual(messages.map((message) => message.data.n), [...Array(count).keys()]);
  await drained;
  await client.close();
});

test("close fails what is pending with ClosedError and ends the messages", async () => {
  const { port } = await start(greetingService());
  const client = await connect({ host: "127.0.0.1", port });
  const call = assert.rejects(client.call(9, {}), ClosedError);
  const { next } = await nextAfter(client, 0);
  await client.close();
  await call;
  assert.deepEqual(await next, { value: undefined, done: true });
  await assert.rejects(client.send(1), ClosedError);
});
