#!/usr/bin/python3
"""A small Switchboard client: reads the greeting, introduces itself and pings.

Runs on the switchboard Python package (python3-switchboard, or the copy laid
out beside this program as in the source tree) and Debian's python3-bson.
Run it against a running service:

    switchboard_client.py --port 23092 --name my-client --count 3

It can also send one command of a service's own before the pings, with its
data as JSON; whatever the service sends back before the pong is printed:

    switchboard_client.py --port 23093 --send 1000 --data '{"text": "hello"}' --count 1
"""

import argparse
import asyncio
import json
import os
import sys
from typing import Any, Dict, List, Optional

# The package beside this program comes first, so that the tree's or the kit's copy is the one tried.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "clients", "python"))
import switchboard  # noqa: E402

TIMEOUT_SECONDS = 5


def json_object(text: str) -> Dict[str, Any]:
    """The --data argument: a JSON object, as a command's data is a map."""
    value = json.loads(text)
    if not isinstance(value, dict):
        raise argparse.ArgumentTypeError("not a JSON object: %s" % text)
    return value


async def arrived(client: switchboard.Client) -> List[switchboard.Message]:
    """The messages that came before now, without waiting for more."""
    messages = []
    while True:
        try:
            messages.append(await client.receive(timeout=0))
        except asyncio.TimeoutError:
            return messages


async def run(host: str, port: int, name: str, count: int,
              send: Optional[int], send_data: Optional[Dict[str, Any]]) -> None:
    async with await switchboard.connect(host, port, name=name, timeout=TIMEOUT_SECONDS) as client:
        print("greeting from %s, which sees us as %s" % client.greeting)
        if send is not None:
            await client.send(send, send_data)
        for sequence in range(1, count + 1):
            seconds = await asyncio.wait_for(client.ping(), TIMEOUT_SECONDS)
            # A pong follows every reply to what was sent before its ping.
            for message in await arrived(client):
                print("message: command %d, data %r" % (message.command, message.data))
            print("pong %d in %.3f ms" % (sequence, seconds * 1000))


def main() -> int:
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
        asyncio.run(run(args.host, args.port, args.name, args.count, args.send, args.data))
    except (switchboard.SwitchboardError, OSError) as error:
        print("switchboard_client: %s" % (error or type(error).__name__), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
