export { Client, type CallOptions, type Greeting } from "./client.js";
export { COMMAND_HANDSHAKE, COMMAND_PING, type Command, type Data } from "./codec.js";
export { connect, type ConnectOptions } from "./connect.js";
export {
  BadLineError,
  CallTimeoutError,
  ClosedError,
  ConnectError,
  ConnectionLostError,
  GreetingError,
  InvalidTextError,
  LineTooLongError,
  ServiceError,
  SwitchboardError,
} from "./errors.js";
export type { Message } from "./inbox.js";
export { DEFAULT_LIMITS, MAX_DOCUMENT_BYTES, MAX_LINE_BYTES, type Limits } from "./limits.js";
