"""Service CPU per line byte over line sizes: python3 line_cost.py BINARY PORT [MIB_PER_SIZE].

Starts BINARY at -l 3; for each size, one client sends ping lines of that size (a ping whose data
holds one text) back to back, about MIB_PER_SIZE MiB (default 64) of them, while it reads the pongs;
prints the service's CPU time (user + system, from /proc) per line byte and per line, and the RSS
before and after all sizes."""
import base64, os, signal, socket, struct, subprocess, sys, threading, time

binary, port = sys.argv[1], int(sys.argv[2])
budget = (int(sys.argv[3]) if len(sys.argv) > 3 else 64) << 20
SIZES = [1 << 10, 60 << 10, 70 << 10, 1 << 20, 16 << 20]
TICK = os.sysconf("SC_CLK_TCK")


def cpu(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def rss(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS"): return int(line.split()[1]) / 1024


def ping_line(size):
    """A ping {command: 512, data: {t: "x..."}} whose line, without its "\\n", is about `size` bytes."""
    def doc(body): return struct.pack("<i", len(body) + 5) + body + b"\x00"
    def build(n):
        text = b"\x02t\x00" + struct.pack("<i", n + 1) + b"x" * n + b"\x00"
        return doc(b"\x12command\x00" + struct.pack("<q", 512) + b"\x03data\x00" + doc(text))
    n = max(0, size * 3 // 4 - len(build(0)))
    return base64.b64encode(build(n)) + b"\n"


service = subprocess.Popen([binary, "-l", "3", "-p", str(port)], stdout=subprocess.DEVNULL)
try:
    for _ in range(100):
        try: s = socket.create_connection(("127.0.0.1", port)); break
        except OSError: time.sleep(0.05)
    f = s.makefile("rb"); f.readline()
    time.sleep(0.2); start_rss = rss(service.pid)
    for size in SIZES:
        line = ping_line(size); count = max(8, budget // len(line))
        s.sendall(line); f.readline()  # the first one outside the count
        before = cpu(service.pid); t = time.monotonic()
        sender = threading.Thread(target=lambda: [s.sendall(line) for _ in range(count)])
        sender.start()
        for _ in range(count): f.readline()
        sender.join()
        used = cpu(service.pid) - before; wall = time.monotonic() - t
        print(f"{len(line) - 1:>9} bytes x {count:>5}: {used * 1e9 / (count * (len(line) - 1)):6.2f} ns/byte, "
              f"{used * 1e6 / count:9.1f} us/line (wall {wall:.1f} s)", flush=True)
    s.close(); time.sleep(2)
    print(f"RSS {start_rss:.1f} MiB before, {rss(service.pid):.1f} MiB after")
finally:
    service.send_signal(signal.SIGINT); service.wait(10)
