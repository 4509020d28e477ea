"""What a service holds for what it sends: /usr/bin/python3 sent_memory.py BUILD_DIR [PART...].

Starts the in-tree examples of BUILD_DIR (examples/hub_service, examples/echo_service) on a free
port and samples their RSS every 25 ms. Parts (all by default):
  fanout    100 hub subscribers that read at full speed; one 16 MiB publish to them
  directs   12 hub clients that do not read; two 16 MiB direct messages to each
  echoes    40 echo clients each pipelining three 16 MiB echoes without reading
  subjects  one hub client subscribing to 60 subjects of 15 MiB
Each row prints the RSS at start, the peak, the RSS 2 s after the clients left, how many clients
the service let go for the budget, and whether every reader that kept up got its message."""
import base64, os, resource, socket, sys, tempfile, threading, time

from sampled_process import SampledProcess

import bson

h = resource.getrlimit(resource.RLIMIT_NOFILE)[1]; resource.setrlimit(resource.RLIMIT_NOFILE, (h, h))
build = sys.argv[1]
parts = sys.argv[2:] or ["fanout", "directs", "echoes", "subjects"]
MiB = 1 << 20
BIG = 16 * MiB - 512  # a 16 MiB document once the envelope is around it


def line(command, data):
    return base64.b64encode(bson.encode({"command": bson.Int64(command), "data": data})) + b"\n"


def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close(); return port


class Service(SampledProcess):
    def __init__(self, example):
        self.port = free_port()
        self.log = tempfile.NamedTemporaryFile(prefix="sent_memory_", suffix=".log", delete=False)
        super().__init__([f"{build}/examples/{example}/{example}", str(self.port)], self.log, 0.025)
        self.start = self.peak

    def connect(self, name=None):
        s = socket.create_connection(("127.0.0.1", self.port))
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        reader = s.makefile("rb", buffering=1 << 20)
        reader.readline()  # the greeting
        if name: s.sendall(line(0, {"name": name}))
        return s, reader

    def evictions(self):
        return open(self.log.name, "rb").read().count(b"closing connection")

    def stop(self):
        super().stop(); os.unlink(self.log.name)


def report(name, service, clients, complete):
    # The socket stays open while its file does: both go, or the client never leaves.
    for s, reader in clients:
        reader.close(); s.close()
    time.sleep(2.0)
    print(f"{name:9} start {service.start:5} MiB  peak {service.peak:5} MiB  2 s after {service.rss():5} MiB  "
          f"let go {service.evictions():3}  readers complete {complete}", flush=True)
    service.stop()


def read_until(reader, command):
    while True:
        got = reader.readline()
        if not got: return None
        if bson.decode(base64.b64decode(got.rstrip(b"\r\n")))["command"] == command: return got


def fanout():
    service = Service("hub_service")
    subscribers = [service.connect() for _ in range(100)]
    for s, reader in subscribers:
        s.sendall(line(2000, {"subject": "big", "id": 1})); reader.readline()
    got = []
    threads = [threading.Thread(target=lambda r=r: got.append(read_until(r, 2004) is not None)) for _, r in subscribers]
    for t in threads: t.start()
    publisher = service.connect()
    publisher[0].sendall(line(2002, {"subject": "big", "message": "m" * BIG, "id": 2}))
    publisher[1].readline()
    for t in threads: t.join(60)
    report("fanout", service, subscribers + [publisher], f"{sum(got)}/100")


def directs():
    service = Service("hub_service")
    readers = [service.connect(f"r{i}") for i in range(12)]
    sender = service.connect("sender")
    for i in range(12):
        for n in range(2):
            sender[0].sendall(line(2003, {"to": f"r{i}", "message": "d" * BIG, "id": 2 * i + n}))
    time.sleep(3.0)
    report("directs", service, readers + [sender], "-")


def echoes():
    service = Service("echo_service")
    clients = [service.connect() for _ in range(40)]
    request = line(1000, {"blob": "e" * BIG})

    # Each client on a thread of its own: one whose sends the service stops
    # taking (it waits for the client to read its echo) holds up no other.
    def pipeline(s):
        s.settimeout(10.0)
        try:
            for _ in range(3): s.sendall(request)
        except OSError: pass

    senders = [threading.Thread(target=pipeline, args=(s,), daemon=True) for s, _ in clients]
    for t in senders: t.start()
    for t in senders: t.join(15.0)
    report("echoes", service, clients, "-")


def subjects():
    service = Service("hub_service")
    client = service.connect()
    for i in range(60):
        try: client[0].sendall(line(2000, {"subject": chr(65 + i % 26) * (15 * MiB) + str(i), "id": i}))
        except OSError: break
    time.sleep(3.0)
    report("subjects", service, [client], "-")


for part in parts:
    globals()[part]()
