import type { Command, Data, Decoded } from "./codec.js";
import { deferred, type Deferred } from "./deferred.js";
import { CallTimeoutError, ServiceError } from "./errors.js";

interface Call {
  command: Command;
  reply: Deferred<Data>;
  timer: NodeJS.Timeout | undefined;
}

// Ids stay below 2^31 so that BSON carries them as int32, as the examples' replies echo them.
const MAX_ID = 0x7fffffff;

/** The calls awaiting their reply, by the `id` the client gave each. */
export class PendingCalls {
  readonly #waiting = new Map<number, Call>();
  #lastId = 0;

  /** An id that no waiting call has. */
  newId(): number {
    do this.#lastId = this.#lastId === MAX_ID ? 1 : this.#lastId + 1;
    while (this.#waiting.has(this.#lastId));
    return this.#lastId;
  }

  /** The reply's data, or a ServiceError for a reply with `error`, or a CallTimeoutError after `timeout` ms, if given. */
  wait(id: number, command: Command, timeout: number | undefined): Promise<Data> {
    const reply = deferred<Data>();
    const timer = timeout === undefined ? undefined : setTimeout(() => this.#expire(id, timeout), timeout);
    this.#waiting.set(id, { command, reply, timer });
    return reply.promise;
  }

  /** Settles the call that the message answers; false when it answers none. */
  settle(message: Decoded): boolean {
    const id = idOf(message.data);
    const call = id === undefined ? undefined : this.#waiting.get(id);
    if (call === undefined) return false;
    this.#forget(id as number, call);
    if (message.textError !== undefined) call.reply.reject(message.textError);
    else if (message.data?.["error"] !== undefined) call.reply.reject(new ServiceError(call.command, message.data));
    else call.reply.resolve(message.data as Data);
    return true;
  }

  failAll(error: Error): void {
    for (const [id, call] of this.#waiting) {
      this.#forget(id, call);
      call.reply.reject(error);
    }
  }

  #expire(id: number, timeout: number): void {
    const call = this.#waiting.get(id) as Call;
    this.#waiting.delete(id);
    call.reply.reject(new CallTimeoutError(call.command, timeout));
  }

  #forget(id: number, call: Call): void {
    clearTimeout(call.timer);
    this.#waiting.delete(id);
  }
}

function idOf(data: Data | null): number | undefined {
  const id: unknown = data?.["id"];
  return typeof id === "number" ? id : undefined;
}
