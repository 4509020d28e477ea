// Run from an empty project that installed the packed tarball: the package
// resolves by its name, its types check, and it talks to a real switchboard.
import { spawn } from "node:child_process";
import { once } from "node:events";
import { setTimeout as sleep } from "node:timers/promises";
import { connect, type Client } from "switchboard-client";

const [executable, port] = process.argv.slice(2) as [string, string];
const service = spawn(executable, ["-p", port, "-l", "2"], { stdio: "ignore" });

async function connected(): Promise<Client> {
  for (let tries = 0; ; ++tries) {
    try {
      return await connect({ host: "127.0.0.1", port: Number(port), name: "installed" });
    } catch (error) {
      if (tries === 300) throw error;
      await sleep(100);
    }
  }
}

const client = await connected();
const roundTrip: number = await client.ping();
console.log(`installed switchboard-client: greeted by ${client.greeting.name}, pong in ${roundTrip.toFixed(3)} ms`);
await client.close();
service.kill("SIGINT");
await once(service, "exit");
