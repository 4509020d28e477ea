"""What clients make switchboard hold, and what it gives back: python3 held_memory.py BINARY PORT [PART...].

Starts BINARY at -l 3 (its log in a temporary file) and samples its RSS every 20 ms. Parts (all by
default):
  tails   80 clients each send a valid 16 MiB line (a ping carrying 12 MiB) and in the same write
          TAIL bytes of a next line, read the pong and idle, for TAIL = 0, 60 KiB, 100 KiB, 1 MiB
  step    60 clients grow unfinished lines in step, 64 KiB at a time, to 8 MiB each (480 MiB)
  bursts  5,000 idle clients; 240 clients with 900 KiB unfinished lines; 64 clients with 16 MiB
          lines: RSS 2 s after the last one leaves, against the RSS before
Each row prints the RSS at start, the peak, the RSS while the clients stay (or 2 s after they
left) and how many clients the service let go for the budget."""
import base64, os, resource, socket, struct, sys, tempfile, time

from sampled_process import SampledProcess

h = resource.getrlimit(resource.RLIMIT_NOFILE)[1]; resource.setrlimit(resource.RLIMIT_NOFILE, (h, h))
binary, port = sys.argv[1], int(sys.argv[2])
parts = sys.argv[3:] or ["tails", "step", "bursts"]
MiB = 1 << 20


def doc(body): return struct.pack("<i", len(body) + 5) + body + b"\x00"


def ping_line(text_bytes):
    text = b"\x02text\x00" + struct.pack("<i", text_bytes + 1) + b"x" * text_bytes + b"\x00"
    return base64.b64encode(doc(b"\x12command\x00" + struct.pack("<q", 512) + b"\x03data\x00" + doc(text))) + b"\n"


class Service(SampledProcess):
    def __init__(self):
        self.log = tempfile.NamedTemporaryFile(prefix="held_memory_", suffix=".log", delete=False)
        super().__init__([binary, "-l", "3", "-p", str(port)], self.log, 0.02)

    def evictions(self):
        return open(self.log.name, "rb").read().count(b"over budget")

    def stop(self):
        super().stop(); os.unlink(self.log.name)


def connect():
    s = socket.create_connection(("127.0.0.1", port)); s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    f = s.makefile("rb"); f.readline(); return s, f


def row(service, label, start, evicted_before, after):
    print(f"{label}: rss start={start}MiB peak={service.peak}MiB then={after}MiB "
          f"evicted={service.evictions() - evicted_before}", flush=True)


def leave_and_settle(service, clients):
    """The RSS 2 s after the clients left (and at 0.5 s steps until then)."""
    for client in clients:
        for end in client if isinstance(client, tuple) else (client,): end.close()
    steps = []
    for _ in range(4): time.sleep(0.5); steps.append(service.rss())
    print(f"  after leaving, every 0.5 s: {steps}", flush=True)
    return steps[-1]


def tails(service):
    line = ping_line(12 * MiB)
    for tail in (0, 60 << 10, 100 << 10, MiB):
        start, ev = service.rss(), service.evictions(); service.peak = start
        clients = [connect() for _ in range(80)]
        for s, f in clients: s.sendall(line + b"A" * tail); f.readline()
        time.sleep(1.0)
        staying = service.rss()
        row(service, f"80 x 16 MiB line then {tail >> 10} KiB", start, ev, staying)
        print(f"  2 s after they left: {leave_and_settle(service, clients)}MiB", flush=True)


def step(service):
    start, ev = service.rss(), service.evictions(); service.peak = start
    clients = [connect() for _ in range(60)]; socks = [s for s, _ in clients]
    piece = b"A" * (64 << 10); alive = list(socks)
    for _ in range(8 * MiB // len(piece)):
        for s in list(alive):
            try: s.sendall(piece)
            except OSError: alive.remove(s)
        time.sleep(0.005)
    time.sleep(1.0)
    row(service, "60 clients growing in step to 8 MiB", start, ev, service.rss())
    print(f"  2 s after they left: {leave_and_settle(service, clients)}MiB", flush=True)


def bursts(service):
    start, ev = service.rss(), service.evictions(); service.peak = start
    clients = [connect() for _ in range(5000)]
    row(service, "5000 idle clients, 2 s after leaving", start, ev, leave_and_settle(service, clients))
    start = service.rss(); service.peak = start
    clients = [connect() for _ in range(240)]
    for s, _ in clients: s.sendall(b"A" * (900 << 10))
    time.sleep(1.0)
    row(service, "240 x 900 KiB unfinished, 2 s after leaving", start, ev, leave_and_settle(service, clients))
    start = service.rss(); service.peak = start
    line = ping_line(12 * MiB); clients = [connect() for _ in range(64)]
    for s, f in clients: s.sendall(line); f.readline()
    row(service, "64 x 16 MiB lines, 2 s after leaving", start, ev, leave_and_settle(service, clients))


for part in parts:
    service = Service()
    try: globals()[part](service)
    finally: service.stop()
