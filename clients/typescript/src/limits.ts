/** The largest message document either side may send. */
export const MAX_DOCUMENT_BYTES = 16 << 20;

/** The base64 text of a 16 MiB document: the longest line either side may send, without its CR and LF. */
export const MAX_LINE_BYTES = 22_369_624;

/** How far a client may run ahead of the socket, and how much it holds that nobody has read. */
export interface Limits {
  /** Bytes written but not yet taken by the socket before `send` waits (default 1 MiB). */
  maxUnwrittenBytes: number;
  /** Messages received but not yet read before the client stops reading the socket (default 1,024). */
  maxUnreadMessages: number;
  /** The same bound in bytes of line text (default 16 MiB). */
  maxUnreadBytes: number;
}

export const DEFAULT_LIMITS: Readonly<Limits> = {
  maxUnwrittenBytes: 1 << 20,
  maxUnreadMessages: 1024,
  maxUnreadBytes: 16 << 20,
};
