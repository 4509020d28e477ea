"""Long lines against switchboard: python3 long_lines.py BINARY PORT.

Starts BINARY at -l 3 and reports, while a client pings every 10 ms: the peak RSS with 64 clients
each sending an unfinished 16 MiB line (and 8 sending 63 MiB), the RSS once they have left, how
long 100 pings in one write wait while 13 clients hold unfinished lines near the limit, the slowest
round trip while one client sends lines at the limit, and the time from an interrupt to the exit
while such a line arrives."""
import multiprocessing, resource, signal, socket, struct, subprocess, sys, threading, time

h = resource.getrlimit(resource.RLIMIT_NOFILE)[1]; resource.setrlimit(resource.RLIMIT_NOFILE, (h, h))
binary, port = sys.argv[1], int(sys.argv[2])
PING = b"HAAAABJjb21tYW5kAAACAAAAAAAACmRhdGEAAA==\n"
LIMIT = 22369624  # the base64 text of a 16 MiB document


def rss(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS"): return int(line.split()[1]) // 1024


def connect():
    s = socket.create_connection(("127.0.0.1", port)); f = s.makefile("rb"); f.readline()
    return s, f


class Pinger(multiprocessing.Process):
    """A process of its own, so that the senders' threads do not delay its round trips."""
    def __init__(self):
        super().__init__(daemon=True)
        self.worst_ = multiprocessing.Value("d", 0.0); self.count_ = multiprocessing.Value("i", 0)
    @property
    def worst(self): return self.worst_.value
    @property
    def count(self): return self.count_.value
    def reset(self): self.worst_.value = 0.0; self.count_.value = 0
    def run(self):
        s, f = connect()
        while True:
            t = time.monotonic(); s.sendall(PING); f.readline()
            self.worst_.value = max(self.worst_.value, time.monotonic() - t); self.count_.value += 1
            time.sleep(0.01)


def settled_rss(pid):
    """The RSS once it has not fallen for 3 s (at most 60 s), and when it last fell."""
    t = time.monotonic(); last = rss(pid); fell = t
    while time.monotonic() - fell < 3 and time.monotonic() - t < 60:
        time.sleep(0.25); now = rss(pid)
        if now < last: last = now; fell = time.monotonic()
    return last, fell - t


def limit_line():
    """A ping-free payload {command: 7, data: {blob: "x..."}} whose line is exactly LIMIT long."""
    def doc(body): return struct.pack("<i", len(body) + 5) + body + b"\x00"
    def build(n):
        blob = b"\x02blob\x00" + struct.pack("<i", n + 1) + b"x" * n + b"\x00"
        return doc(b"\x12command\x00" + struct.pack("<q", 7) + b"\x03data\x00" + doc(blob))
    import base64
    n = (16 << 20) - len(build(0))
    line = base64.b64encode(build(n)); assert len(line) == LIMIT
    return line + b"\n"


def hold(sizes, seconds):
    """Clients that each send an unfinished line; a sender the service holds back gives up after `seconds`."""
    socks = [connect()[0] for _ in sizes]
    def send(s, n):
        s.settimeout(seconds)
        try: s.sendall(b"A" * n)
        except OSError: pass
    threads = [threading.Thread(target=send, args=(s, n)) for s, n in zip(socks, sizes)]
    for t in threads: t.start()
    return socks, threads


def rows(pid, pinger, sizes, label):
    base = rss(pid); pinger.reset()
    socks, threads = hold(sizes, 10)
    peak = base
    while any(t.is_alive() for t in threads): peak = max(peak, rss(pid)); time.sleep(0.05)
    time.sleep(0.5); peak = max(peak, rss(pid))
    for s in socks: s.close()
    after, waited = settled_rss(pid)
    print(f"{label}: rss before={base}MiB peak={peak}MiB after leaving={after}MiB (settled in {waited:.1f}s) "
          f"slowest ping={pinger.worst*1000:.1f}ms over {pinger.count} pings")


p = subprocess.Popen([binary, "-l", "3", "-p", str(port)], stdout=subprocess.DEVNULL)
time.sleep(1.5)
pinger = Pinger(); pinger.start(); time.sleep(0.5)
rows(p.pid, pinger, [16 << 20] * 64, "64 clients x 16 MiB unfinished")
rows(p.pid, pinger, [63 << 20] * 8, "8 clients x 63 MiB unfinished")

socks, threads = hold([LIMIT - 1000] * 13, 10)
for t in threads: t.join()
time.sleep(0.5)
s, f = connect(); t = time.monotonic(); s.sendall(PING * 100)
for _ in range(100): f.readline()
print(f"13 clients holding unfinished lines near the limit: 100 pings in one write answered in "
      f"{(time.monotonic() - t) * 1000:.1f}ms")
s.close()
for held in socks: held.close()
settled_rss(p.pid)

line = limit_line(); s, f = connect(); pinger.reset(); base = rss(p.pid)
t = time.monotonic()
for _ in range(3): s.sendall(line)
s.sendall(PING); f.readline(); took = time.monotonic() - t
print(f"3 lines at the limit: {took:.2f}s until answered, slowest ping={pinger.worst*1000:.1f}ms "
      f"over {pinger.count} pings; rss before={base}MiB after={rss(p.pid)}MiB")

def trickle(s):
    try:
        for i in range(0, LIMIT, 1 << 16): s.sendall(line[i:i + (1 << 16)]); time.sleep(0.001)
    except OSError: pass
threading.Thread(target=trickle, args=(s,), daemon=True).start(); time.sleep(0.3)
pinger.terminate()
t = time.monotonic(); p.send_signal(signal.SIGINT); rc = p.wait()
print(f"interrupt while a line at the limit arrives: exit {rc} after {(time.monotonic()-t)*1000:.0f}ms")
