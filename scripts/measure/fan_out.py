#!/usr/bin/python3
"""Fan-out through the hub example: /usr/bin/python3 fan_out.py HUB_BINARY PORT [slow|cost] [LINELOAD]

slow: 10 subscribers read and one never does while a publisher publishes 200 messages of
      256 KiB, pinging after each one. Prints the service's RSS growth at its highest (sampled
      every 20 ms), whether every reader got all 200 in order, whether the non-reader was cut
      off and with how many warnings, and the publisher's ping round trips (median, p99).
cost: 100 subscribers read while a publisher publishes 1 KiB messages, then 50 connections
      ping flat out (LINELOAD, default build/measure/lineload, which reply_rate.sh builds).
      Prints the service's CPU per delivered message and per pong, and their ratio.

HUB_BINARY is examples/hub_service built against the kit (scripts/check_hub_example.sh shows
how); needs python3-bson."""
import base64, os, selectors, socket, statistics, subprocess, sys, threading, time

import bson

SUBSCRIBE, PUBLISH, DELIVERY, HANDSHAKE, PING = 2000, 2002, 2004, 0, 512
PING_LINE = "HAAAABJjb21tYW5kAAACAAAAAAAACmRhdGEAAA=="


def line(command, data):
    return base64.b64encode(bson.encode({"command": bson.Int64(command), "data": data})) + b"\n"


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_mib(pid):
    for row in open(f"/proc/{pid}/status"):
        if row.startswith("VmRSS"):
            return int(row.split()[1]) / 1024


class Client:
    def __init__(self, port, name, rcvbuf=0):
        self.sock = socket.socket()
        if rcvbuf:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.connect(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.stream = self.sock.makefile("rb")
        self.stream.readline()  # the greeting
        self.sock.sendall(line(HANDSHAKE, {"name": name}))

    def read(self):
        text = self.stream.readline()
        if not text:
            raise EOFError
        document = bson.decode(base64.b64decode(text))
        return document["command"], document["data"]

    def request(self, command, data):
        """Sends and returns the reply with the same command, skipping deliveries."""
        self.sock.sendall(line(command, data))
        while True:
            got, data = self.read()
            if got == command:
                return data

    def close(self):
        self.stream.close()
        self.sock.close()


def start(binary, port):
    log = open(f"/tmp/fan_out_{port}.log", "w")
    service = subprocess.Popen([binary, str(port)], stdout=log, env=dict(os.environ, NO_COLOR="1"))
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port)).close()
            return service
        except OSError:
            time.sleep(0.05)
    raise SystemExit("the hub did not start")


def stop(service):
    service.send_signal(2)
    return service.wait()


def slow(binary, port):
    service = start(binary, port)
    start_rss = rss_mib(service.pid)
    readers = [Client(port, f"reader{i}") for i in range(10)]
    silent = Client(port, "silent", rcvbuf=4096)
    publisher = Client(port, "publisher")
    for client in readers + [silent]:
        client.request(SUBSCRIBE, {"subject": "news"})
    got = [[] for _ in readers]

    # Only the start of a delivery is decoded: the readers keep up as a client written in C would.
    marker = b"message\x00"

    def read_all(index):
        stream = readers[index].stream
        while len(got[index]) < 200:
            text = stream.readline()
            if not text:
                return
            head = base64.b64decode(text[:400])
            at = head.find(marker)
            if at >= 0:
                got[index].append(int(head[at + len(marker) + 4:at + len(marker) + 10]))

    threads = [threading.Thread(target=read_all, args=(i,)) for i in range(len(readers))]
    for thread in threads:
        thread.start()
    highest = [start_rss]
    sampling = True

    def sample():
        while sampling:
            highest[0] = max(highest[0], rss_mib(service.pid))
            time.sleep(0.02)

    sampler = threading.Thread(target=sample)
    sampler.start()
    pad = "x" * (256 * 1024 - 6)
    pings = []
    for n in range(200):
        publisher.request(PUBLISH, {"subject": "news", "message": f"{n:06d}{pad}"})
        began = time.monotonic()
        publisher.sock.sendall(PING_LINE.encode() + b"\n")
        while publisher.read()[0] != PING:
            pass
        pings.append((time.monotonic() - began) * 1000)
    for thread in threads:
        thread.join(60)
    sampling = False
    sampler.join()
    cut = False
    silent.sock.settimeout(10)
    try:
        while silent.stream.read(1 << 16):
            pass
        cut = True
    except (ConnectionError, OSError):
        cut = True
    status = stop(service)
    warnings = open(f"/tmp/fan_out_{port}.log").read().count("Slow reader, closing connection")
    in_order = all(g == list(range(200)) for g in got)
    pings.sort()
    print(f"RSS start={start_rss:.1f} MiB highest={highest[0]:.1f} MiB (+{highest[0] - start_rss:.1f}); "
          f"every reader got all 200 in order: {in_order}; non-reader cut off: {cut}, warnings: {warnings}; "
          f"publisher's pings median={statistics.median(pings):.2f} ms p99={pings[int(len(pings) * 0.99)]:.2f} ms; "
          f"exit={status}")


def cost(binary, port, lineload):
    service = start(binary, port)
    subscribers = [Client(port, f"s{i}") for i in range(100)]
    for client in subscribers:
        client.request(SUBSCRIBE, {"subject": "news"})
    publisher = Client(port, "publisher")
    publishes = 2000
    expected = publishes  # deliveries per subscriber
    counts = [0] * len(subscribers)

    # One thread reads every subscriber as it becomes readable, as lineload reads
    # its connections: a thread per subscriber would charge the service a
    # wake-up of its own reader for each delivery.
    def count_lines():
        selector = selectors.DefaultSelector()
        for index, client in enumerate(subscribers):
            selector.register(client.sock, selectors.EVENT_READ, index)
        open_count = len(subscribers)
        while open_count and sum(counts) < expected * len(subscribers):
            for key, _ in selector.select(timeout=120):
                chunk = key.fileobj.recv(1 << 16)
                if not chunk:
                    selector.unregister(key.fileobj)
                    open_count -= 1
                counts[key.data] += chunk.count(b"\n")

    threads = [threading.Thread(target=count_lines)]
    for thread in threads:
        thread.start()
    request = line(PUBLISH, {"subject": "news", "message": "m" * 1024})
    before = cpu_seconds(service.pid)
    for _ in range(publishes):
        publisher.sock.sendall(request)
        publisher.stream.readline()  # the reply: nothing else comes to the publisher
    for thread in threads:
        thread.join(120)
    per_delivery = (cpu_seconds(service.pid) - before) / sum(counts) * 1e6
    before = cpu_seconds(service.pid)
    out = subprocess.run([lineload, "127.0.0.1", str(port), "50", "3", PING_LINE, "1", "KAAAABJ"],
                         capture_output=True, text=True).stdout
    pongs = int(out.split("replies=")[1].split()[0])
    per_pong = (cpu_seconds(service.pid) - before) / pongs * 1e6
    status = stop(service)
    print(f"deliveries={sum(counts)} CPU per delivery={per_delivery:.2f} us; pongs={pongs} CPU per pong="
          f"{per_pong:.2f} us; ratio={per_delivery / per_pong:.2f}; exit={status}")


if __name__ == "__main__":
    binary, port = sys.argv[1], int(sys.argv[2])
    mode = sys.argv[3] if len(sys.argv) > 3 else "slow"
    if mode == "slow":
        slow(binary, port)
    else:
        cost(binary, port, sys.argv[4] if len(sys.argv) > 4 else "build/measure/lineload")
