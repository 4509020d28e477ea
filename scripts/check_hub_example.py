#!/usr/bin/python3
"""Tries a running hub service (examples/hub_service) over loopback: one
scenario per run, exit status 0 when it holds. Speaks through the kit's Python
client package, which lies beside the kit's switchboard_client.py (the folder
given with --client-dir) as in the source tree.

Usage: check_hub_example.py --client-dir DIR --port PORT --log SERVICE_LOG SCENARIO
"""

import argparse
import asyncio
import importlib
import os
import sys
import threading
import time

import bson

SUBSCRIBE, UNSUBSCRIBE, PUBLISH, DIRECT, DELIVERY = 2000, 2001, 2002, 2003, 2004
HANDSHAKE = 0
# A generous bound on anything the service is waited for; never a measure of speed.
WAIT_SECONDS = 60

switchboard = None  # the kit's client package, once loaded


class CheckFailed(Exception):
    pass


def expect(condition, what):
    if not condition:
        raise CheckFailed(what)


class HubClient:
    """One client of the hub. What it reads while waiting for something else is
    kept, in order, so a check can look at every line the client got."""

    def __init__(self, port, name):
        self.client = switchboard.blocking.connect("127.0.0.1", port, name, timeout=WAIT_SECONDS)
        self.address = self.client.greeting.address
        self.name = name
        self.unread = []

    def send(self, command, data):
        self.client.send(command, data)

    def next_with(self, command):
        """The next message with this command; those before it are kept."""
        for index, (kept_command, data) in enumerate(self.unread):
            if kept_command == command:
                del self.unread[index]
                return data
        while True:
            message = self.client.receive(WAIT_SECONDS)
            if message.command == command:
                return message.data
            self.unread.append((message.command, message.data))

    def request(self, command, data):
        self.send(command, data)
        return self.next_with(command)

    def deliveries(self):
        """Every delivery the service sent before the pong of a ping sent now."""
        self.client.ping()
        self.unread.extend((message.command, message.data) for message in self.arrived())
        got = [data for command, data in self.unread if command == DELIVERY]
        self.unread = [kept for kept in self.unread if kept[0] != DELIVERY]
        return got

    def arrived(self):
        """The messages that came before now, without waiting for more."""
        while True:
            try:
                yield self.client.receive(timeout=0)
            except asyncio.TimeoutError:
                return

    def close(self):
        self.client.close()


def expect_ok(reply, what, **fields):
    expect(isinstance(reply, dict) and reply.get("ok") is True, "%s: %r" % (what, reply))
    for key, value in fields.items():
        expect(reply.get(key) == value, "%s: %s should be %r in %r" % (what, key, value, reply))


def expect_error(reply, what, request_id=None):
    expect(isinstance(reply, dict) and isinstance(reply.get("error"), str) and "ok" not in reply,
           "%s: an error reply, got %r" % (what, reply))
    expect(reply.get("id") == request_id, "%s: id %r echoed in %r" % (what, request_id, reply))


def logged(log, *parts):
    """True when a line of the service's log holds every part."""
    with open(log) as lines:
        return any(all(part in line for part in parts) for line in lines)


def wait_until(condition, what):
    deadline = time.monotonic() + WAIT_SECONDS
    while not condition():
        expect(time.monotonic() < deadline, what)
        time.sleep(0.05)


def fan_out(args):
    alice, bob, carol, dave = (HubClient(args.port, name) for name in ("alice", "bob", "carol", "dave"))
    for number, client in enumerate((alice, bob, carol), start=1):
        expect_ok(client.request(SUBSCRIBE, {"subject": "news", "id": number}), "subscribe", id=number)
    reply = alice.request(PUBLISH, {"subject": "news", "message": "hello", "id": "p1"})
    expect_ok(reply, "publish", delivered=2, id="p1")
    expected = [{"subject": "news", "from": "alice", "message": "hello"}]
    expect(bob.deliveries() == expected, "bob gets the message once, from alice")
    expect(carol.deliveries() == expected, "carol gets the message once, from alice")
    expect(alice.deliveries() == [], "the sender gets no delivery of its own message")
    expect(dave.deliveries() == [], "a client not subscribed gets nothing")
    expect_ok(bob.request(UNSUBSCRIBE, {"subject": "news"}), "unsubscribe")
    expect_ok(dave.request(PUBLISH, {"subject": "news", "message": "again"}), "publish again", delivered=2)
    expect(bob.deliveries() == [], "an unsubscribed client gets nothing")
    expect(carol.deliveries() == [{"subject": "news", "from": "dave", "message": "again"}],
           "carol gets the second message, from dave")
    expect_ok(alice.request(PUBLISH, {"subject": "empty", "message": "x"}), "publish to nobody", delivered=0)


def read_in_order(client, count, received):
    try:
        while len(received) < count:
            received.append(client.next_with(DELIVERY))
    except switchboard.SwitchboardError as error:
        received.append(error)


def stream_ends(client):
    """True once the connection ends, whatever it still held before."""
    try:
        while True:
            client.client.receive(WAIT_SECONDS)
    except switchboard.ConnectionLost:
        return True


def slow_reader(args):
    count, filler = 200, "x" * (256 << 10)
    publisher = HubClient(args.port, "publisher")
    readers = [HubClient(args.port, name) for name in ("reader-1", "reader-2")]
    silent = HubClient(args.port, "silent")
    for client in readers + [silent]:
        expect_ok(client.request(SUBSCRIBE, {"subject": "bulk"}), "subscribe")
    received = [[] for _ in readers]
    threads = [threading.Thread(target=read_in_order, args=(client, count, got), daemon=True)
               for client, got in zip(readers, received)]
    for thread in threads:
        thread.start()
    for number in range(count):
        # The readers stay well within what the service holds for a client, however loaded the machine.
        wait_until(lambda: all(len(got) >= number - 32 for got in received), "the readers keep up")
        reply = publisher.request(PUBLISH, {"subject": "bulk", "message": "%06d %s" % (number, filler)})
        expect_ok(reply, "publish %d" % number)
    for thread in threads:
        thread.join(WAIT_SECONDS)
    expected = [{"subject": "bulk", "from": "publisher", "message": "%06d %s" % (number, filler)}
                for number in range(count)]
    for client, got in zip(readers, received):
        expect(got == expected, "%s gets every message in order (%d of %d)" % (client.name, len(got), count))
    expect(stream_ends(silent), "the silent subscriber's connection ends")
    wait_until(lambda: logged(args.log, "Slow reader, closing connection", "addr=%s " % silent.address),
               "the service logs the silent subscriber as a slow reader")
    # Once it has left, the silent subscriber is not counted.
    wait_until(lambda: publisher.request(PUBLISH, {"subject": "bulk", "message": "end"})["delivered"] == 2,
               "a publish counts only the two readers")


def direct(args):
    alice, bob = HubClient(args.port, "alice-d"), HubClient(args.port, "bob-d")
    expect_ok(alice.request(DIRECT, {"to": "bob-d", "message": "hi bob", "id": 9}), "direct", id=9)
    expect(bob.deliveries() == [{"from": "alice-d", "message": "hi bob"}], "bob gets the message from alice")
    expect(alice.deliveries() == [], "the sender gets no delivery")
    expect_error(alice.request(DIRECT, {"to": "nobody", "message": "hi", "id": 10}), "unknown recipient", 10)
    # The display name is the latest handshake's.
    bob.send(HANDSHAKE, {"name": "robert-d"})
    expect(bob.deliveries() == [], "the rename is taken, with nothing sent back")
    expect_error(alice.request(DIRECT, {"to": "bob-d", "message": "hi"}), "the old name after a rename")
    expect_ok(alice.request(DIRECT, {"to": "robert-d", "message": "hi robert"}), "direct to the new name")
    expect(bob.deliveries() == [{"from": "alice-d", "message": "hi robert"}], "bob gets it under his new name")


BAD_REQUESTS = [
    ("subscribe without data", SUBSCRIBE, None, None),
    ("subscribe without a subject", SUBSCRIBE, {"id": 1}, 1),
    ("a subject that is not text", SUBSCRIBE, {"subject": 5, "id": "two"}, "two"),
    ("unsubscribe from a subject not subscribed", UNSUBSCRIBE, {"subject": "never", "id": 3}, 3),
    ("publish without a message", PUBLISH, {"subject": "s", "id": 4}, 4),
    ("a message that is not text", PUBLISH, {"subject": "s", "message": b"bytes", "id": 5}, 5),
    ("direct to a recipient that is not text", DIRECT, {"to": 7, "message": "m", "id": 6}, 6),
    ("direct to an unknown name, a large id", DIRECT, {"to": "nobody", "message": "m", "id": 1 << 40}, 1 << 40),
    ("an id that is neither text nor an integer", SUBSCRIBE, {"subject": "s", "id": 1.5}, None),
    ("a command of the hub's block it does not know", 2050, {"id": 8}, 8),
]


# The longest document a line carries.
MAX_DOCUMENT = 16 << 20


def filled_to_line_limit(command, data, key):
    """`data` with text under `key` that makes the message exactly a line's longest."""
    data[key] = ""
    data[key] = "x" * (MAX_DOCUMENT - len(bson.encode({"command": bson.Int64(command), "data": data})))
    return data


def bad_requests(args):
    client = HubClient(args.port, "bad-requests")
    for what, command, data, request_id in BAD_REQUESTS:
        expect_error(client.request(command, data), what, request_id)
    # The delivery would add the sender's name: more than its recipients could read.
    longest = filled_to_line_limit(PUBLISH, {"subject": "s", "id": 12}, "message")
    expect_error(client.request(PUBLISH, longest), "a message too long to deliver", 12)
    expect_ok(client.request(SUBSCRIBE, {"subject": "s", "id": 11}), "a good request after the bad ones", id=11)
    expect(client.deliveries() == [] and client.unread == [], "a ping is still answered, nothing else sent")


def other_command(args):
    client = HubClient(args.port, "other")
    client.send(7, {"id": 1})
    expect(client.deliveries() == [] and client.unread == [], "a command outside the block gets no reply")
    wait_until(lambda: logged(args.log, "Unknown command", "command=7 ", "addr=%s " % client.address),
               "the command is logged as unknown")


def leaving(args):
    alice, bob, carol = (HubClient(args.port, name) for name in ("alice-l", "bob-l", "carol-l"))
    for client in (bob, carol):
        expect_ok(client.request(SUBSCRIBE, {"subject": "room"}), "subscribe")
    expect_ok(alice.request(PUBLISH, {"subject": "room", "message": "one"}), "publish", delivered=2)
    expect_ok(alice.request(DIRECT, {"to": "carol-l", "message": "hi"}), "direct before leaving")
    carol.close()
    wait_until(lambda: "error" in alice.request(DIRECT, {"to": "carol-l", "message": "hi"}),
               "a client that left is not found by name")
    expect_ok(alice.request(PUBLISH, {"subject": "room", "message": "two"}), "publish after", delivered=1)
    expect(bob.deliveries() == [{"subject": "room", "from": "alice-l", "message": message}
                                for message in ("one", "two")], "bob still gets every message")


SCENARIOS = {
    "fan_out": fan_out,
    "slow_reader": slow_reader,
    "direct": direct,
    "bad_requests": bad_requests,
    "other_command": other_command,
    "leaving": leaving,
}


def main():
    global switchboard
    parser = argparse.ArgumentParser(description="Tries a running hub service over loopback.")
    parser.add_argument("--client-dir", required=True, help="the folder of the kit's switchboard_client.py")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--log", required=True, help="the service's log")
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.client_dir, "..", "..", "clients", "python"))
    switchboard = importlib.import_module("switchboard")
    importlib.import_module("switchboard.blocking")
    try:
        SCENARIOS[args.scenario](args)
    except (CheckFailed, OSError, switchboard.SwitchboardError) as error:
        print("  %s: %s" % (args.scenario, error), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
