#!/usr/bin/python3
"""A bystander's pings during a publish storm: /usr/bin/python3 storm.py HUB_BINARY [ROUNDS].

Starts HUB_BINARY (examples/hub_service) on a free port. 50 subscribers of one subject are read by
one thread; 10 publishers each send 2,000 publishes of 1 KiB in one pipelined burst (their replies
drained by another thread); meanwhile a bystander pings every 5 ms. Prints, per round, the
bystander's round trips (median, p99, worst), whether every subscriber got all 20,000
deliveries, and how long they took. Needs python3-bson."""
import base64, multiprocessing, os, selectors, socket, statistics, subprocess, sys, threading, time

import bson

SUBSCRIBE, PUBLISH, HANDSHAKE = 2000, 2002, 0
PING = b"HAAAABJjb21tYW5kAAACAAAAAAAACmRhdGEAAA==\n"
SUBSCRIBERS, PUBLISHERS, PUBLISHES = 50, 10, 2000


def line(command, data):
    return base64.b64encode(bson.encode({"command": bson.Int64(command), "data": data})) + b"\n"


def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close(); return port


def connect(port, name):
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    reader = s.makefile("rb")
    reader.readline()  # the greeting
    s.sendall(line(HANDSHAKE, {"name": name}))
    return s, reader


def drain(sockets, lines_each, counts):
    """Counts the lines each socket gets until every one has `lines_each`."""
    selector = selectors.DefaultSelector()
    for index, s in enumerate(sockets):
        selector.register(s, selectors.EVENT_READ, index)
    while min(counts) < lines_each:
        events = selector.select(timeout=60)
        if not events: return
        for key, _ in events:
            chunk = key.fileobj.recv(1 << 16)
            if not chunk: return
            counts[key.data] += chunk.count(b"\n")


def round_trips(port, stop, results):
    """The bystander, in a process of its own: in the storm's process it
    would wait for Python's lock behind the threads that read and send. At
    real-time priority where it may: on a machine the storm keeps busy, its
    own wait for a core would count as the service's."""
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(10))
    except PermissionError:
        pass
    s, reader = connect(port, "bystander")
    times = []
    while not stop.is_set():
        start = time.perf_counter()
        s.sendall(PING); reader.readline()
        times.append((time.perf_counter() - start) * 1000)
        time.sleep(0.005)
    results.put(times)


def storm(binary):
    port = free_port()
    service = subprocess.Popen([binary, str(port)], stdout=subprocess.DEVNULL)
    time.sleep(1.0)
    try:
        subscribers = [connect(port, f"s{i}") for i in range(SUBSCRIBERS)]
        for s, reader in subscribers:
            s.sendall(line(SUBSCRIBE, {"subject": "news"})); reader.readline()
        publishers = [connect(port, f"p{i}") for i in range(PUBLISHERS)]
        delivered = [0] * SUBSCRIBERS
        replies = [0] * PUBLISHERS
        readers = [threading.Thread(target=drain, args=([s for s, _ in subscribers], PUBLISHERS * PUBLISHES, delivered)),
                   threading.Thread(target=drain, args=([s for s, _ in publishers], PUBLISHES, replies))]
        for t in readers: t.start()
        stop, results = multiprocessing.Event(), multiprocessing.Queue()
        pinger = multiprocessing.Process(target=round_trips, args=(port, stop, results))
        pinger.start()
        time.sleep(0.2)
        burst = line(PUBLISH, {"subject": "news", "message": "m" * 1024}) * PUBLISHES
        senders = [threading.Thread(target=s.sendall, args=(burst,)) for s, _ in publishers]
        began = time.perf_counter()
        for t in senders: t.start()
        for t in senders + readers: t.join(120)
        took = time.perf_counter() - began
        stop.set()
        times = sorted(results.get(timeout=60))
        pinger.join()
        p99 = times[min(len(times) - 1, int(len(times) * 0.99))]
        complete = sum(1 for n in delivered if n == PUBLISHERS * PUBLISHES)
        print(f"pings {len(times)}: median {statistics.median(times):.2f} ms, p99 {p99:.2f} ms, "
              f"worst {times[-1]:.2f} ms; subscribers with all {PUBLISHERS * PUBLISHES}: {complete}/{SUBSCRIBERS} "
              f"after {took:.2f} s",
              flush=True)
    finally:
        service.terminate(); service.wait()


if __name__ == "__main__":
    for _ in range(int(sys.argv[2]) if len(sys.argv) > 2 else 1):
        storm(sys.argv[1])
