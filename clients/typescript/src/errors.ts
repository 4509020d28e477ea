// Every failure the client reports is one of these classes, so that a caller
// can tell them apart with `instanceof`.

/** The base of every error this package throws. */
export class SwitchboardError extends Error {
  constructor(message: string, options?: ErrorOptions) {
    super(message, options);
    this.name = new.target.name;
  }
}

/** The TCP connection could not be opened. */
export class ConnectError extends SwitchboardError {}

/** The service's first line was missing or was not a greeting. */
export class GreetingError extends SwitchboardError {}

/** The peer sent a line longer than a 16 MiB document's text. */
export class LineTooLongError extends SwitchboardError {}

/** The peer sent a line that is not base64 of one message document. */
export class BadLineError extends SwitchboardError {}

/** The connection ended while it was still in use. */
export class ConnectionLostError extends SwitchboardError {}

/** The client was closed before the operation finished. */
export class ClosedError extends SwitchboardError {
  constructor() {
    super("closed");
  }
}

/** A call got no reply in time; the connection goes on. */
export class CallTimeoutError extends SwitchboardError {
  constructor(
    readonly command: number | bigint,
    readonly timeout: number,
  ) {
    super(`call ${command} got no reply within ${timeout} ms`);
  }
}

/** The service answered a call with an `error`. */
export class ServiceError extends SwitchboardError {
  constructor(
    readonly command: number | bigint,
    /** The reply's data, `error` among it. */
    readonly reply: Record<string, unknown>,
  ) {
    super(String(reply["error"]));
  }
}

/**
 * A message held text that is not valid UTF-8. It is thrown by that message
 * alone (reading its `data`, or the call it answers); the connection goes on.
 */
export class InvalidTextError extends SwitchboardError {
  constructor(
    readonly command: number | bigint,
    /** The message's BSON document, as received. */
    readonly document: Uint8Array,
  ) {
    super(`message ${command} holds text that is not valid UTF-8`);
  }
}
