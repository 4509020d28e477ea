// A service that sends what the test tells it to, for what a real one never sends.
import { createServer } from "node:net";
import { encodeLine } from "../dist/codec.js";

export const GREETING = encodeLine(0, { name: "Fake", address: "127.0.0.1:1" });

/** Listens on loopback and hands each accepted socket to `onSocket`; `close()` ends it and its sockets. */
export async function fakeService(onSocket) {
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on("error", () => {});
    socket.on("close", () => sockets.delete(socket));
    onSocket(socket);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    port: server.address().port,
    async close() {
      for (const socket of sockets) socket.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

/** A fake that greets, then answers every ping; `afterGreeting` may send more. */
export function greetingService(afterGreeting = () => {}) {
  return fakeService((socket) => {
    socket.write(GREETING);
    answerPings(socket);
    afterGreeting(socket);
  });
}

const PING = encodeLine(512, null);
const PONG = encodeLine(512, { pong: true });

function answerPings(socket) {
  let text = "";
  socket.setEncoding("latin1");
  socket.on("data", (chunk) => {
    text += chunk;
    const lines = text.split("\n");
    text = lines.pop();
    for (const line of lines) if (line + "\n" === PING) socket.write(PONG);
  });
}
