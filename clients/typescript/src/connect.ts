import { connect as connectTcp, type Socket } from "node:net";
import { Client } from "./client.js";
import { COMMAND_HANDSHAKE } from "./codec.js";
import { ConnectError, GreetingError } from "./errors.js";
import { DEFAULT_LIMITS, type Limits } from "./limits.js";

export interface ConnectOptions extends Partial<Limits> {
  /** Default `localhost`. */
  host?: string;
  port: number;
  /** The name the client gives itself in a handshake; none is sent without it. */
  name?: string;
  /** Milliseconds to open the connection and receive the greeting (default 10,000). */
  timeout?: number;
}

const DEFAULT_TIMEOUT = 10_000;

/** Opens a connection, reads the service's greeting and, given a name, sends the handshake. */
export async function connect(options: ConnectOptions): Promise<Client> {
  const host = options.host ?? "localhost";
  const deadline = Date.now() + (options.timeout ?? DEFAULT_TIMEOUT);
  const socket = await openSocket(host, options.port, deadline);
  const client = new Client(socket, limitsOf(options));
  await withDeadline(client.greeted(), deadline, () => {
    socket.destroy();
    return new GreetingError("the service sent no greeting in time");
  });
  if (options.name !== undefined) await client.send(COMMAND_HANDSHAKE, { name: options.name });
  return client;
}

function openSocket(host: string, port: number, deadline: number): Promise<Socket> {
  const socket = connectTcp({ host, port, noDelay: true });
  let onError: (error: Error) => void = () => {};
  const opened = new Promise<Socket>((resolve, reject) => {
    socket.once("connect", () => resolve(socket));
    onError = (error) => reject(new ConnectError(`cannot connect to ${host}:${port}: ${error.message}`, { cause: error }));
    socket.once("error", onError);
  });
  return withDeadline(opened, deadline, () => {
    socket.destroy();
    return new ConnectError(`cannot connect to ${host}:${port} in time`);
  }).finally(() => socket.off("error", onError));
}

// `promise`, or the error that `expire` makes when the deadline passes first.
async function withDeadline<T>(promise: Promise<T>, deadline: number, expire: () => Error): Promise<T> {
  let timer: NodeJS.Timeout | undefined;
  const expired = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(expire()), Math.max(0, deadline - Date.now()));
  });
  try {
    return await Promise.race([promise, expired]);
  } finally {
    clearTimeout(timer);
  }
}

function limitsOf(options: ConnectOptions): Limits {
  return {
    maxUnwrittenBytes: options.maxUnwrittenBytes ?? DEFAULT_LIMITS.maxUnwrittenBytes,
    maxUnreadMessages: options.maxUnreadMessages ?? DEFAULT_LIMITS.maxUnreadMessages,
    maxUnreadBytes: options.maxUnreadBytes ?? DEFAULT_LIMITS.maxUnreadBytes,
  };
}
