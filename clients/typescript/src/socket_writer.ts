import type { Socket } from "node:net";
import { deferred, type Deferred } from "./deferred.js";

const NOW = Promise.resolve();

/**
 * Writes lines to the socket in the order given, and tells a sender when to
 * wait: while the bytes the socket has not yet taken pass a bound, so a peer
 * that stops reading slows the sender instead of growing its memory.
 */
export class SocketWriter {
  readonly #socket: Socket;
  readonly #bound: number;
  #drained: Deferred<void> | undefined;
  #failure: Error | undefined;

  constructor(socket: Socket, bound: number) {
    this.#socket = socket;
    this.#bound = bound;
    socket.on("drain", () => this.#onDrain());
  }

  // The lines written in one turn of the event loop leave in one system call.
  write(line: string): void {
    if (this.#socket.writableCorked === 0) {
      this.#socket.cork();
      process.nextTick(() => this.#socket.uncork());
    }
    this.#socket.write(line, "latin1");
  }

  /** Settles once the unwritten bytes are within the bound; rejects when the connection has ended. */
  room(): Promise<void> {
    if (this.#failure !== undefined) return Promise.reject(this.#failure);
    if (this.#socket.writableLength <= this.#bound) return NOW;
    this.#drained ??= deferred();
    return this.#drained.promise;
  }

  fail(error: Error): void {
    this.#failure = error;
    this.#drained?.reject(error);
    this.#drained = undefined;
  }

  #onDrain(): void {
    this.#drained?.resolve();
    this.#drained = undefined;
  }
}
