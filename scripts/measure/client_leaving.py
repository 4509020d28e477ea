"""Descriptors left behind by clients that go away: python3 client_leaving.py BINARY PORT [CLIENTS].

Starts BINARY at -l 3 and, for each way a client can leave, has CLIENTS clients (200 by default)
leave that way, then prints the service's open descriptors before, right after they left and once
settled, with the time they took to get back to the count before (waiting at most 5 s). Also prints
the RSS before and at the end, and the exit status after an interrupt."""
import base64, os, resource, select, signal, socket, struct, subprocess, sys, time
from concurrent.futures import ThreadPoolExecutor

h = resource.getrlimit(resource.RLIMIT_NOFILE)[1]; resource.setrlimit(resource.RLIMIT_NOFILE, (h, h))
binary, port = sys.argv[1], int(sys.argv[2]); clients = int(sys.argv[3]) if len(sys.argv) > 3 else 200
PING = b"HAAAABJjb21tYW5kAAACAAAAAAAACmRhdGEAAA==\n"
SETTLE = 5
stalled = []


def doc(body): return struct.pack("<i", len(body) + 5) + body + b"\x00"
def handshake_line():
    name = b"\x02name\x00" + struct.pack("<i", 7) + b"leaver\x00"
    return base64.b64encode(doc(b"\x12command\x00" + struct.pack("<q", 0) + b"\x03data\x00" + doc(name))) + b"\n"
HANDSHAKE = handshake_line()


def fds(pid): return len(os.listdir(f"/proc/{pid}/fd"))
def rss(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS"): return int(line.split()[1]) / 1024


def connect(rcvbuf=0):
    s = socket.socket(); s.settimeout(5)
    if rcvbuf: s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    try: s.connect(("127.0.0.1", port)); return s
    except OSError: s.close(); raise
def read_line(s):
    got = b""
    while not got.endswith(b"\n"):
        chunk = s.recv(4096)
        if not chunk: raise ConnectionError("closed before a whole line")
        got += chunk
def reset(s): s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0)); s.close()
def wait_unread(s, lines):
    """Until `lines` lines wait unread in the socket, so that closing it makes the kernel send a reset."""
    end = time.monotonic() + 5
    while (waiting := s.recv(1 << 20, socket.MSG_PEEK)).count(b"\n") < lines:
        if not waiting: raise ConnectionError("closed by the service")
        if time.monotonic() > end: raise TimeoutError("replies did not arrive")
        select.select([], [], [], 0.005)


def handshake_fin(s): s.sendall(HANDSHAKE); read_line(s); s.shutdown(socket.SHUT_WR); s.close()
def handshake_unread(s): s.sendall(HANDSHAKE); wait_unread(s, 1); s.close()
def reset_now(s): reset(s)
def half_fin(s): read_line(s); s.sendall(b"A" * 100); s.close()
def half_reset(s): read_line(s); s.sendall(b"A" * 100); reset(s)
def long_reset(s): read_line(s); s.sendall(b"A" * 3_000_000); reset(s)
def pings_unread(s): read_line(s); s.sendall(PING * 10); wait_unread(s, 10); reset(s)
def flood_reset(s):
    """Up to 200,000 pings, no pong read: the small receive buffer fills at once and leaves the service
    writing. Stops once the service has not taken a ping for 0.5 s, or when the clients' 3 s are over."""
    read_line(s); s.settimeout(0.5); chunk = PING * 1000
    try:
        for _ in range(200):
            if time.monotonic() > deadline: break
            s.sendall(chunk)
    except TimeoutError: stalled.append(1)
    reset(s)


WAYS = [("handshake then FIN", handshake_fin), ("handshake, greeting unread, close", handshake_unread),
        ("reset right away", reset_now), ("half a line then FIN", half_fin),
        ("half a line then reset", half_reset), ("3,000,000-byte unfinished line then reset", long_reset),
        ("10 pings, pongs unread, reset", pings_unread), ("200,000 pings never read, reset", flood_reset)]


def leave(way):
    try: s = connect(16384 if way is flood_reset else 0)
    except OSError as e: return e
    try: way(s); return None
    except OSError as e: s.close(); return e


def measure(pid, name, way):
    global deadline
    before = fds(pid); stalled.clear(); t = time.monotonic(); deadline = t + 3
    with ThreadPoolExecutor(min(clients, 200)) as pool: errors = [e for e in pool.map(leave, [way] * clients) if e]
    took = time.monotonic() - t; after = fds(pid); left = time.monotonic(); now = after
    while now > before and time.monotonic() - left < SETTLE: time.sleep(0.01); now = fds(pid)
    back = f"back in {time.monotonic() - left:.2f}s" if now <= before else f"still open after {SETTLE} s"
    failed = f", the service had stopped reading {len(stalled)}" if way is flood_reset else ""
    failed += f", {len(errors)} clients failed ({errors[0]!r})" if errors else ""
    print(f"{name}: descriptors before={before} right after={after} settled={now}, {back} "
          f"(clients took {took:.1f}s{failed})", flush=True)


p = subprocess.Popen([binary, "-l", "3", "-p", str(port)], stdout=subprocess.DEVNULL)
signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))  # so that the service is stopped too
try:
    end = time.monotonic() + 10
    while True:
        if p.poll() is not None: sys.exit(f"{binary} exited with {p.returncode} before accepting")
        try: s = connect(); read_line(s); s.sendall(PING); read_line(s); s.close(); break
        except OSError as e:
            if time.monotonic() > end: sys.exit(f"no switchboard answered on port {port} within 10 s: {e!r}")
            time.sleep(0.05)
    time.sleep(0.5)
    start, rss0 = fds(p.pid), rss(p.pid)
    print(f"{clients} clients per way; descriptors at the start={start} rss={rss0:.1f}MiB", flush=True)
    for name, way in WAYS: measure(p.pid, name, way)
    print(f"descriptors at the end={fds(p.pid)} (start {start}), rss at the end={rss(p.pid):.1f}MiB "
          f"(start {rss0:.1f}MiB)")
    t = time.monotonic(); p.send_signal(signal.SIGINT)
    try: rc = p.wait(10); print(f"interrupt: exit {rc} after {(time.monotonic() - t) * 1000:.0f}ms")
    except subprocess.TimeoutExpired: print("interrupt: still running after 10 s")
finally:
    if p.poll() is None: p.kill(); p.wait()
