// The real executables of a build, each started on a free loopback port.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { createServer } from "node:net";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { connect } from "../dist/index.js";

const COLOUR = /\x1b\[[0-9;]*m/g;

/** The build folder whose executables the tests start; the tests that need it skip without it. */
export const buildDir = process.env.SB_BUILD_DIR;

const commands = {
  switchboard: (port) => [join(buildDir ?? "", "switchboard"), ["-p", String(port), "-l", "2"]],
  hub: (port) => [join(buildDir ?? "", "examples/hub_service/hub_service"), [String(port)]],
  echo: (port) => [join(buildDir ?? "", "examples/echo_service/echo_service"), [String(port)]],
};

/** Starts `kind` and waits until it greets; `stop()` interrupts it and waits for its exit. */
export async function startService(kind) {
  const port = await freePort();
  const [file, args] = commands[kind](port);
  const child = spawn(file, args, { stdio: ["ignore", "pipe", "inherit"] });
  let log = "";
  child.stdout.setEncoding("utf8").on("data", (text) => (log += text.replace(COLOUR, "")));
  const exited = once(child, "exit");
  await Promise.race([untilGreeted(port), exited.then(() => Promise.reject(new Error(`${file} ended at start`)))]);
  return {
    port,
    /** Resolves once the service's log (without colour) matches `pattern`. */
    async logged(pattern) {
      for (let tries = 0; !pattern.test(log); ++tries) {
        if (tries === 100) assert.fail(`the log never matched ${pattern}:\n${log}`);
        await sleep(100);
      }
    },
    async stop() {
      if (child.exitCode === null) child.kill("SIGINT");
      const [code] = await exited;
      return code;
    },
  };
}

async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// A sanitizer build may take seconds to start listening.
async function untilGreeted(port) {
  for (let tries = 0; ; ++tries) {
    try {
      const client = await connect({ host: "127.0.0.1", port, timeout: 2000 });
      return await client.close();
    } catch (error) {
      if (tries === 300) throw error;
      await sleep(100);
    }
  }
}
