#!/usr/bin/env node
// The TypeScript client's figures: node scripts/measure/typescript_client.mjs BUILD_DIR
//
// 1. Pings per second at one connection to BUILD_DIR/switchboard, through the
//    client and through a plain loop on Node's net, in interleaved rounds.
// 2. 100,000 pipelined sends of 1 KiB to the echo example (command 1000) and
//    their echoes: messages per second, and the sending process's peak
//    memory, beside a run of 25,000 to show it bounded by the client's
//    limits rather than by the count.
// Build the client first (cd clients/typescript && npm ci && npm run build).
import { spawn } from "node:child_process";
import { once } from "node:events";
import { connect as connectTcp, createServer } from "node:net";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";
import { connect } from "../../clients/typescript/dist/index.js";

const ROUNDS = 6;
const PINGS_PER_ROUND = 20_000;
const ECHO_COMMAND = 1000;
const PING_LINE = "HAAAABJjb21tYW5kAAACAAAAAAAACmRhdGEAAA==\n";
const PONG = "KAAAABJjb21tYW5kAAACAAAAAAAAA2RhdGEADAAAAAhwb25nAAEAAA==";

const buildDir = process.argv[2];
if (!buildDir) {
  console.error("usage: node scripts/measure/typescript_client.mjs BUILD_DIR");
  process.exit(2);
}

async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

async function startService(file, args, port) {
  const child = spawn(file, args, { stdio: "ignore" });
  for (let tries = 0; ; ++tries) {
    try {
      const client = await connect({ host: "127.0.0.1", port, timeout: 2000 });
      await client.close();
      return child;
    } catch (error) {
      if (tries === 300) throw error;
      await sleep(100);
    }
  }
}

async function stop(child) {
  child.kill("SIGINT");
  await once(child, "exit");
}

// The same round trips on a bare socket: write a ping, wait for the pong line.
async function plainConnection(port) {
  const socket = connectTcp({ host: "127.0.0.1", port, noDelay: true });
  socket.setEncoding("latin1");
  let text = "";
  let onPong = () => {};
  socket.on("data", (chunk) => {
    text += chunk;
    for (let end = text.indexOf("\n"); end !== -1; end = text.indexOf("\n")) {
      if (text.slice(0, end) === PONG) onPong();
      text = text.slice(end + 1);
    }
  });
  await once(socket, "connect");
  return {
    ping() {
      const pong = new Promise((resolve) => (onPong = resolve));
      socket.write(PING_LINE, "latin1");
      return pong;
    },
    close: () => socket.destroy(),
  };
}

async function rate(ping) {
  const start = performance.now();
  for (let i = 0; i < PINGS_PER_ROUND; ++i) await ping();
  return PINGS_PER_ROUND / ((performance.now() - start) / 1000);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function measurePings(port) {
  const client = await connect({ host: "127.0.0.1", port });
  const plain = await plainConnection(port);
  const rates = { client: [], plain: [] };
  for (let round = 0; round < ROUNDS; ++round) {
    const order = round % 2 === 0 ? ["plain", "client"] : ["client", "plain"];
    for (const kind of order) rates[kind].push(await rate(kind === "client" ? () => client.ping() : () => plain.ping()));
  }
  await client.close();
  plain.close();
  const [c, p] = [median(rates.client), median(rates.plain)];
  console.log(`pings/s at 1 connection, median of ${ROUNDS} interleaved rounds of ${PINGS_PER_ROUND}:`);
  console.log(`  plain net loop ${p.toFixed(0)}  (rounds: ${rates.plain.map((r) => r.toFixed(0)).join(" ")})`);
  console.log(`  client         ${c.toFixed(0)}  (rounds: ${rates.client.map((r) => r.toFixed(0)).join(" ")})`);
  console.log(`  client / plain ${(c / p).toFixed(2)}`);
}

// Sends `count` messages of 1 KiB as fast as `send` lets it while reading
// the echoes; run in a process of its own, so that its peak memory is its own.
async function measureEchoes(port, count) {
  const client = await connect({ host: "127.0.0.1", port });
  const data = { payload: "x".repeat(1024) };
  const before = process.memoryUsage().rss;
  const start = performance.now();
  const received = (async () => {
    let n = 0;
    for await (const message of client) if (message.command === ECHO_COMMAND && ++n === count) return n;
  })();
  for (let i = 0; i < count; ++i) await client.send(ECHO_COMMAND, data);
  await received;
  const seconds = (performance.now() - start) / 1000;
  await client.close();
  const peak = process.resourceUsage().maxRSS * 1024;
  console.log(
    `${count} pipelined 1 KiB sends and echoes: ${(count / seconds).toFixed(0)} messages/s, ` +
      `peak RSS ${(peak / 2 ** 20).toFixed(1)} MiB (${(before / 2 ** 20).toFixed(1)} MiB once connected)`,
  );
}

async function echoesInAProcess(port, count) {
  const child = spawn(process.execPath, [fileURLToPath(import.meta.url), buildDir, "echo", String(port), String(count)], {
    stdio: "inherit",
  });
  await once(child, "exit");
}

if (process.argv[3] === "echo") {
  await measureEchoes(Number(process.argv[4]), Number(process.argv[5]));
} else {
  const switchboardPort = await freePort();
  const switchboard = await startService(join(buildDir, "switchboard"), ["-p", String(switchboardPort), "-l", "3"], switchboardPort);
  await measurePings(switchboardPort);
  await stop(switchboard);

  const echoPort = await freePort();
  const echo = await startService(join(buildDir, "examples/echo_service/echo_service"), [String(echoPort)], echoPort);
  await echoesInAProcess(echoPort, 25_000);
  await echoesInAProcess(echoPort, 100_000);
  await stop(echo);
}
