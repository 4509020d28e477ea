"""Ping round trip while standard output is read slowly:
python3 slow_log_reader.py BINARY [SECONDS [KIB_PER_S]].

Starts BINARY at -l 3 on a free port, without colour, with its standard output into a pipe that this script reads at
KIB_PER_S KiB/s (default 80). One client floods unknown commands (command 1000, each one a warning
line in the log); another pings one at a time for SECONDS (default 10) once the flood has run for
2 s. Prints the median and p99 ping round trip, the log bytes read, and the lines the service
reported as dropped."""
import base64, multiprocessing, os, re, signal, socket, statistics, struct, subprocess, sys, threading, time

binary = sys.argv[1]
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10
rate = (float(sys.argv[3]) if len(sys.argv) > 3 else 80) * 1024
PING = b"HAAAABJjb21tYW5kAAACAAAAAAAACmRhdGEAAA==\n"
CHUNK = 8192


def unknown_command_line():
    body = b"\x12command\x00" + struct.pack("<q", 1000) + b"\x0adata\x00"
    return base64.b64encode(struct.pack("<i", len(body) + 5) + body + b"\x00") + b"\n"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class SlowReader(threading.Thread):
    """Reads the pipe at `rate` bytes a second until told to go flat out, then to its end."""
    def __init__(self, pipe):
        super().__init__(daemon=True)
        self.pipe, self.fast, self.read = pipe, threading.Event(), bytearray()

    def run(self):
        start = time.monotonic()
        while chunk := os.read(self.pipe.fileno(), CHUNK):
            self.read += chunk
            if not self.fast.is_set():
                time.sleep(max(0.0, start + len(self.read) / rate - time.monotonic()))

    def dropped(self):
        counts = re.findall(rb"Log lines dropped count=(\d+)", bytes(self.read))
        return len(counts), sum(int(c) for c in counts)


def connect(port):
    for _ in range(100):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=30)
            s.makefile("rb").readline()  # the greeting
            return s
        except OSError:
            time.sleep(0.05)
    raise SystemExit("the service does not accept connections")


def flood(port):
    """In a process of its own, so that the pinger never waits for this one's turn at Python's lock."""
    s, batch = connect(port), unknown_command_line() * 256
    try:
        while True: s.sendall(batch)
    except OSError:
        pass


port = free_port()
service = subprocess.Popen([binary, "-l", "3", "-p", str(port)], stdout=subprocess.PIPE,
                           env={**os.environ, "NO_COLOR": "1"})
reader = SlowReader(service.stdout)
reader.start()
try:
    pinger = connect(port)
    flooder = multiprocessing.Process(target=flood, args=(port,), daemon=True)
    flooder.start()
    time.sleep(2)
    pongs, trips = pinger.makefile("rb"), []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        t = time.monotonic()
        pinger.sendall(PING)
        pongs.readline()
        trips.append((time.monotonic() - t) * 1000)
        time.sleep(0.01)
    flooder.terminate()
    trips.sort()
    p99 = trips[min(len(trips) - 1, int(len(trips) * 0.99))]
    print(f"pings={len(trips)} median={statistics.median(trips):.2f} ms p99={p99:.2f} ms "
          f"max={trips[-1]:.2f} ms (stdout read at {rate / 1024:.0f} KiB/s)")
finally:
    reader.fast.set()
    service.send_signal(signal.SIGINT)
    status = service.wait(30)
    reader.join(5)
notices, lines = reader.dropped()
print(f"log read={len(reader.read) / 1024:.0f} KiB, drop notices={notices} lines dropped={lines}, exit={status}")
