import { LineTooLongError } from "./errors.js";
import { MAX_LINE_BYTES } from "./limits.js";

const CR = 13;

/**
 * Cuts the text read from a socket into lines. A line that grows past the
 * limit is refused as soon as it does, before it is held whole.
 */
export class LineSplitter {
  #partial = "";

  /** Calls `onLine` with each whole line in `chunk`, without its LF and a CR before it. */
  split(chunk: string, onLine: (line: string) => void): void {
    let start = 0;
    for (let end = chunk.indexOf("\n"); end !== -1; end = chunk.indexOf("\n", start)) {
      onLine(this.#complete(chunk, start, end));
      start = end + 1;
    }
    this.#hold(chunk, start);
  }

  /** True while a line has begun and not ended. */
  get midLine(): boolean {
    return this.#partial.length > 0;
  }

  #complete(chunk: string, start: number, end: number): string {
    const last = end > start ? chunk.charCodeAt(end - 1) : this.#partial.charCodeAt(this.#partial.length - 1);
    const cr = last === CR ? 1 : 0;
    checkLength(this.#partial.length + end - start - cr);
    const line = this.#partial + chunk.slice(start, end);
    this.#partial = "";
    return cr ? line.slice(0, -1) : line;
  }

  // A held line may still end in the CR that its LF follows.
  #hold(chunk: string, start: number): void {
    checkLength(this.#partial.length + chunk.length - start - 1);
    this.#partial += chunk.slice(start);
  }
}

function checkLength(length: number): void {
  if (length > MAX_LINE_BYTES) {
    throw new LineTooLongError(`the peer sent a line longer than ${MAX_LINE_BYTES} bytes`);
  }
}
