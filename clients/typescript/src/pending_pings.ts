import { performance } from "node:perf_hooks";
import { deferred, type Deferred } from "./deferred.js";

interface Ping {
  sent: number;
  done: Deferred<number>;
}

/** The pings awaiting their pong. Pongs come in the order of the pings. */
export class PendingPings {
  #waiting: Ping[] = [];

  /** The round-trip time in milliseconds, once the next pong not yet claimed arrives. */
  add(): Promise<number> {
    const ping = { sent: performance.now(), done: deferred<number>() };
    this.#waiting.push(ping);
    return ping.done.promise;
  }

  /** A pong arrived; one nobody waits for is dropped. */
  answer(): void {
    const ping = this.#waiting.shift();
    ping?.done.resolve(performance.now() - ping.sent);
  }

  failAll(error: Error): void {
    for (const ping of this.#waiting.splice(0)) ping.done.reject(error);
  }
}
