import type { Socket } from "node:net";
import { COMMAND_HANDSHAKE, COMMAND_PING, decodeLine, encodeLine, type Command, type Data, type Decoded } from "./codec.js";
import { deferred } from "./deferred.js";
import { ClosedError, ConnectionLostError, GreetingError } from "./errors.js";
import { Inbox, type Message } from "./inbox.js";
import type { Limits } from "./limits.js";
import { LineSplitter } from "./line_splitter.js";
import { PendingCalls } from "./pending_calls.js";
import { PendingPings } from "./pending_pings.js";
import { SocketWriter } from "./socket_writer.js";

/** What the service said of itself and of us when we connected. */
export interface Greeting {
  /** The service's name for this connection. */
  name: string;
  /** Our address as the service sees it, such as `127.0.0.1:54321`. */
  address: string;
}

export interface CallOptions {
  /** Milliseconds to wait for the reply (none by default); the client goes on after a timeout. */
  timeout?: number;
}

// How long close() lets what was sent leave before it drops it.
const CLOSE_FLUSH_TIMEOUT = 5_000;
const PING_LINE = encodeLine(COMMAND_PING, null);
const PONG_LINE = encodeLine(COMMAND_PING, { pong: true });
const PONG_TEXT = PONG_LINE.slice(0, -1);

/**
 * One connection to a Switchboard service. Messages that are neither pongs
 * nor replies to calls come out of `for await (const message of client)`.
 */
export class Client implements AsyncIterable<Message> {
  readonly #socket: Socket;
  readonly #splitter = new LineSplitter();
  readonly #writer: SocketWriter;
  readonly #inbox: Inbox;
  readonly #pings = new PendingPings();
  readonly #calls = new PendingCalls();
  readonly #greeted = deferred<Greeting>();
  readonly #closed = deferred<void>();
  #greeting: Greeting | undefined;
  // Why the connection can no longer be used, once it cannot.
  #failure: Error | undefined;
  // Why reading stopped, unless it stopped at the end of a line or by close().
  #readError: Error | undefined;

  /** @internal Takes over a connected socket; `connect` is the way to make a client. */
  constructor(socket: Socket, limits: Limits) {
    this.#socket = socket;
    this.#writer = new SocketWriter(socket, limits.maxUnwrittenBytes);
    this.#inbox = new Inbox(limits, () => socket.pause(), () => socket.resume());
    socket.setEncoding("latin1");
    socket.on("data", (chunk: string) => this.#onData(chunk));
    socket.on("end", () => this.#onEnd());
    socket.on("error", (error) => this.#fail(new ConnectionLostError(`connection failed: ${error.message}`, { cause: error })));
    socket.on("close", () => this.#onClose());
  }

  /** @internal The greeting, or a GreetingError when the first line is none or does not come. */
  greeted(): Promise<Greeting> {
    return this.#greeted.promise;
  }

  /** What the service said when we connected. */
  get greeting(): Greeting {
    return this.#greeting as Greeting;
  }

  /** Sends one message; waits only while the bytes not yet written pass the bound. */
  async send(command: Command, data: Data | null = null): Promise<void> {
    this.#checkOpen();
    this.#writer.write(encodeLine(command, data));
    await this.#writer.room();
  }

  /** The round-trip time in milliseconds. Once it answers, everything sent before it has been answered. */
  ping(): Promise<number> {
    if (this.#failure !== undefined) return Promise.reject(this.#failure);
    const roundTrip = this.#pings.add();
    this.#writer.write(PING_LINE);
    return roundTrip;
  }

  /**
   * Sends `data` with a fresh integer `id` and answers the data of the first
   * line that carries the same `id`; a reply with `error` rejects with a ServiceError.
   */
  async call(command: Command, data: Data = {}, options: CallOptions = {}): Promise<Data> {
    this.#checkOpen();
    const id = this.#calls.newId();
    const line = encodeLine(command, { ...data, id });
    const reply = this.#calls.wait(id, command, options.timeout);
    this.#writer.write(line);
    return reply;
  }

  /**
   * Ends the connection once what was sent has left (5 s at most, for a peer
   * that does not read); pending pings and calls fail with ClosedError.
   */
  async close(): Promise<void> {
    if (this.#failure === undefined) {
      this.#stopUse(new ClosedError());
      this.#inbox.end();
      const flushed = setTimeout(() => this.#socket.destroy(), CLOSE_FLUSH_TIMEOUT);
      this.#socket.end(() => this.#socket.destroy());
      this.#socket.once("close", () => clearTimeout(flushed));
    }
    await this.#closed.promise;
  }

  [Symbol.asyncIterator](): AsyncIterator<Message> {
    return this.#inbox;
  }

  #checkOpen(): void {
    if (this.#failure !== undefined) throw this.#failure;
  }

  #onData(chunk: string): void {
    try {
      this.#splitter.split(chunk, (line) => this.#onLine(line));
    } catch (error) {
      this.#fail(error as Error);
    }
  }

  #onLine(line: string): void {
    // The service's pong is always the same line; it needs no decoding.
    if (line === PONG_TEXT && this.#greeting !== undefined) return this.#pings.answer();
    const message = decodeLine(line);
    if (this.#greeting === undefined) return this.#greet(message);
    if (message.command === COMMAND_PING) return this.#onPing(message);
    if (this.#calls.settle(message)) return;
    this.#inbox.put(messageOf(message), line.length);
  }

  #greet(message: Decoded): void {
    const name: unknown = message.data?.["name"];
    const address: unknown = message.data?.["address"];
    const valid = message.command === COMMAND_HANDSHAKE && message.textError === undefined;
    if (!valid || typeof name !== "string" || typeof address !== "string") {
      throw new GreetingError("the service's first line is not a greeting {name, address}");
    }
    this.#greeting = { name, address };
    this.#greeted.resolve(this.#greeting);
  }

  // The peer may ping us too; a ping is answered, a pong ends our oldest ping.
  #onPing(message: Decoded): void {
    if (message.data?.["pong"] === true) this.#pings.answer();
    else this.#writer.write(PONG_LINE);
  }

  #onEnd(): void {
    if (this.#splitter.midLine) this.#fail(new ConnectionLostError("the connection ended in the middle of a line"));
  }

  #fail(error: Error): void {
    if (this.#failure === undefined) {
      this.#readError = error;
      this.#stopUse(error);
    }
    this.#socket.destroy();
  }

  #onClose(): void {
    this.#stopUse(new ConnectionLostError("the service closed the connection"));
    this.#inbox.end(this.#readError);
    this.#greeted.reject(this.#noGreeting());
    this.#closed.resolve();
  }

  #noGreeting(): GreetingError {
    const reason = this.#failure as Error;
    return reason instanceof GreetingError ? reason : new GreetingError(`no greeting: ${reason.message}`, { cause: reason });
  }

  // Every waiting operation fails at once, with the first reason given.
  #stopUse(error: Error): void {
    this.#failure ??= error;
    this.#pings.failAll(this.#failure);
    this.#calls.failAll(this.#failure);
    this.#writer.fail(this.#failure);
  }
}

// A message whose text was not UTF-8 throws that error when its data is read, and only then.
function messageOf({ command, data, textError }: Decoded): Message {
  if (textError === undefined) return { command, data };
  return Object.defineProperty({ command }, "data", {
    enumerable: true,
    get(): never {
      throw textError;
    },
  }) as Message;
}
