#!/usr/bin/python3
"""The Python client's speed and memory: /usr/bin/python3 python_client.py BUILD_DIR [ROUNDS]

Starts BUILD_DIR's switchboard and examples/echo_service on free loopback ports, then:
pings: ROUNDS (default 5) rounds of 3 s each at 1 connection, through the client and through a
       plain asyncio-streams loop that writes the ping line and decodes each line it reads,
       interleaved. Prints each round's pings/s and the client's share of the plain loop's.
echo:  100,000 pipelined sends of 1 KiB (command 1000, echoed back) through the client while
       the same connection reads the echoes, in a process of its own (and 10,000 for
       comparison). Prints messages/s and the process's peak RSS, which the client's bounds
       (1 MiB unsent, 1024 or 16 MiB unread) keep the same whatever the count.
Uses the package from the tree (clients/python) and Debian's python3-bson."""
import asyncio
import base64
import os
import resource
import signal
import socket
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "clients", "python"))
import bson  # noqa: E402
import switchboard  # noqa: E402

PING_LINE = base64.b64encode(bson.encode({"command": bson.Int64(512), "data": None})) + b"\n"
ROUND_SECONDS = 3.0
ECHO = 1000


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start(command):
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    return process


async def client_pings(port):
    async with await switchboard.connect("127.0.0.1", port) as client:
        count, end = 0, time.perf_counter() + ROUND_SECONDS
        while time.perf_counter() < end:
            await client.ping()
            count += 1
        return count / ROUND_SECONDS


async def plain_pings(port):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    await reader.readline()  # the greeting
    count, end = 0, time.perf_counter() + ROUND_SECONDS
    while time.perf_counter() < end:
        writer.write(PING_LINE)
        await writer.drain()
        document = bson.decode(base64.b64decode((await reader.readline())[:-1], validate=True))
        assert document["command"] == 512 and document["data"]["pong"] is True
        count += 1
    writer.close()
    await writer.wait_closed()
    return count / ROUND_SECONDS


async def pings(port, rounds):
    ratios = []
    for number in range(1, rounds + 1):
        through_client = await client_pings(port)
        plain = await plain_pings(port)
        ratios.append(through_client / plain)
        print("round %d: client %.0f pings/s, plain loop %.0f pings/s, client/plain %.2f"
              % (number, through_client, plain, ratios[-1]))
    print("client/plain: median %.2f, lowest %.2f" % (statistics.median(ratios), min(ratios)))


async def echo(port, count):
    data = {"pad": "x" * 1024}
    async with await switchboard.connect("127.0.0.1", port) as client:
        async def send_all():
            for _ in range(count):
                await client.send(ECHO, data)
        start_time = time.perf_counter()
        sender = asyncio.ensure_future(send_all())
        for _ in range(count):
            message = await client.receive()
            assert message.command == ECHO
        await sender
        elapsed = time.perf_counter() - start_time
    peak_mib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print("echo %d x 1 KiB: %.0f messages/s, peak RSS %.1f MiB" % (count, count / elapsed, peak_mib))


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "--echo":
        asyncio.run(echo(int(sys.argv[2]), int(sys.argv[3])))
        return
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    ping_port, echo_port = free_port(), free_port()
    services = [start([os.path.join(build, "switchboard"), "-p", str(ping_port), "-l", "3"]),
                start([os.path.join(build, "examples/echo_service/echo_service"), str(echo_port)])]
    try:
        asyncio.run(pings(ping_port, rounds))
        for count in (10_000, 100_000):
            subprocess.run([sys.executable, __file__, "--echo", str(echo_port), str(count)], check=True)
    finally:
        for service in services:
            service.send_signal(signal.SIGINT)
            service.wait()


if __name__ == "__main__":
    main()
