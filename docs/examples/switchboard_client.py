#!/usr/bin/python3
"""A small Switchboard client: reads the greeting, introduces itself and pings.

Needs Debian's python3-bson (apt install python3-bson). Run it against a
running service:

    switchboard_client.py --port 23092 --name my-client --count 3

It can also send one command of a service's own before the pings, with its
data as JSON; whatever the service sends back before the pong is printed:

    switchboard_client.py --port 23093 --send 1000 --data '{"text": "hello"}' --count 1
"""

import argparse
import base64
import json
import socket
import sys
import time

import bson

COMMAND_HANDSHAKE = 0
COMMAND_PING = 512

# The longest line the service reads: the base64 text of a 16 MiB document.
MAX_LINE = 22_369_624
TIMEOUT_SECONDS = 5


class ProtocolError(Exception):
    pass


def encode_line(command, data):
    """One message as it goes on the wire: base64 of a BSON document, then LF.

    The command is always a 64-bit integer; data is a dict, or None for none.
    """
    document = bson.encode({"command": bson.Int64(command), "data": data})
    return base64.b64encode(document) + b"\n"


def read_message(stream):
    """Reads one line and returns its (command, data)."""
    line = stream.readline(MAX_LINE + 2)
    if not line:
        raise ProtocolError("the service closed the connection")
    if not line.endswith(b"\n"):
        raise ProtocolError("line longer than %d bytes" % MAX_LINE)
    document = bson.decode(base64.b64decode(line.rstrip(b"\r\n"), validate=True))
    return document.get("command", COMMAND_HANDSHAKE), document.get("data")


def is_pong(command, data):
    return command == COMMAND_PING and isinstance(data, dict) and data.get("pong") is True


def json_object(text):
    """The --data argument: a JSON object, as a command's data is a map."""
    value = json.loads(text)
    if not isinstance(value, dict):
        raise argparse.ArgumentTypeError("not a JSON object: %s" % text)
    return value


def run(host, port, name, count, send=None, send_data=None):
    with socket.create_connection((host, port), timeout=TIMEOUT_SECONDS) as sock:
        # Each line leaves at once: a ping written after a command that gets no
        # immediate reply would otherwise wait for the service's delayed
        # acknowledgement of that command, about 40 ms.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        stream = sock.makefile("rb")

        command, data = read_message(stream)
        if command != COMMAND_HANDSHAKE or not isinstance(data, dict):
            raise ProtocolError("expected the greeting, got command %d" % command)
        print("greeting from %s, which sees us as %s" % (data.get("name"), data.get("address")))

        # The handshake gets no answer; the service logs it under our name.
        sock.sendall(encode_line(COMMAND_HANDSHAKE, {"name": name}))
        if send is not None:
            # Replies to it come before the first pong, which the loop below prints.
            sock.sendall(encode_line(send, send_data))

        for sequence in range(1, count + 1):
            start = time.monotonic()
            sock.sendall(encode_line(COMMAND_PING, None))
            # Whatever else the service sends meanwhile is shown, not mistaken for the pong.
            command, data = read_message(stream)
            while not is_pong(command, data):
                print("message: command %d, data %r" % (command, data))
                command, data = read_message(stream)
            elapsed_ms = (time.monotonic() - start) * 1000
            print("pong %d in %.3f ms" % (sequence, elapsed_ms))


def main():
    parser = argparse.ArgumentParser(description="Greets a Switchboard service and pings it.")
    parser.add_argument("--host", default="127.0.0.1", help="service address (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=23092, help="service TCP port (default 23092)")
    parser.add_argument("--name", default="python-example", help="name given in the handshake")
    parser.add_argument("--count", type=int, default=3, help="pings to send (default 3)")
    parser.add_argument("--send", type=int, metavar="COMMAND",
                        help="a command to send after the handshake, before the pings")
    parser.add_argument("--data", type=json_object, metavar="JSON",
                        help="the data of the --send command, a JSON object (default none)")
    args = parser.parse_args()
    if args.data is not None and args.send is None:
        parser.error("--data needs --send")
    try:
        run(args.host, args.port, args.name, args.count, args.send, args.data)
    except (OSError, ProtocolError, ValueError, bson.errors.BSONError) as error:
        print("switchboard_client: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
