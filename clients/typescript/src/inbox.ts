import type { Command, Data } from "./codec.js";
import { deferred, type Deferred } from "./deferred.js";

/** A line from the service that is neither a pong nor a call's reply. */
export interface Message {
  readonly command: Command;
  /** The message's data, or null when it has none; throws InvalidTextError when its text was not UTF-8. */
  readonly data: Data | null;
}

export interface InboxLimits {
  maxUnreadMessages: number;
  maxUnreadBytes: number;
}

interface Entry {
  message: Message;
  bytes: number;
}

const DONE: IteratorReturnResult<undefined> = { value: undefined, done: true };

/**
 * The messages nobody has read yet, handed out in order by an async
 * iterator. Past its bounds it asks for reading to stop, and once there is
 * room again for reading to go on.
 */
export class Inbox implements AsyncIterator<Message> {
  readonly #limits: InboxLimits;
  readonly #onFull: () => void;
  readonly #onRoom: () => void;
  readonly #readers: Deferred<IteratorResult<Message>>[] = [];
  #entries: (Entry | undefined)[] = [];
  #head = 0;
  #bytes = 0;
  #full = false;
  #ended = false;
  #error: Error | undefined;

  constructor(limits: InboxLimits, onFull: () => void, onRoom: () => void) {
    this.#limits = limits;
    this.#onFull = onFull;
    this.#onRoom = onRoom;
  }

  put(message: Message, bytes: number): void {
    const reader = this.#readers.shift();
    if (reader !== undefined) return reader.resolve({ value: message, done: false });
    this.#entries.push({ message, bytes });
    this.#bytes += bytes;
    if (!this.#full && this.#overBounds()) {
      this.#full = true;
      this.#onFull();
    }
  }

  /** No more messages come; readers get the error, once the queued messages are read, or the end. */
  end(error?: Error): void {
    if (this.#ended) return;
    this.#ended = true;
    this.#error = error;
    for (const reader of this.#readers.splice(0)) this.#settleEnded(reader);
  }

  next(): Promise<IteratorResult<Message>> {
    if (this.#head < this.#entries.length) return Promise.resolve({ value: this.#take(), done: false });
    const reader = deferred<IteratorResult<Message>>();
    if (this.#ended) this.#settleEnded(reader);
    else this.#readers.push(reader);
    return reader.promise;
  }

  [Symbol.asyncIterator](): AsyncIterator<Message> {
    return this;
  }

  #take(): Message {
    const entry = this.#entries[this.#head] as Entry;
    this.#entries[this.#head++] = undefined;
    this.#bytes -= entry.bytes;
    this.#compact();
    if (this.#full && !this.#overBounds()) {
      this.#full = false;
      this.#onRoom();
    }
    return entry.message;
  }

  // Read entries are dropped in blocks, not one shift per message.
  #compact(): void {
    if (this.#head === this.#entries.length) {
      this.#entries = [];
      this.#head = 0;
    } else if (this.#head >= 1024 && this.#head * 2 >= this.#entries.length) {
      this.#entries = this.#entries.slice(this.#head);
      this.#head = 0;
    }
  }

  #overBounds(): boolean {
    const count = this.#entries.length - this.#head;
    return count >= this.#limits.maxUnreadMessages || this.#bytes >= this.#limits.maxUnreadBytes;
  }

  #settleEnded(reader: Deferred<IteratorResult<Message>>): void {
    if (this.#error === undefined) reader.resolve(DONE);
    else reader.reject(this.#error);
  }
}
