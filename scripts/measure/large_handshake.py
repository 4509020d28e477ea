"""A handshake at the line limit against switchboard: python3 large_handshake.py BINARY PORT.

Sends one handshake whose data is a map of 3.3 million unique 3-byte keys (the costliest shape to
log) while another client pings every 10 ms; prints the RSS before, at its peak and after the
client left, the high-water mark, the slowest round trip and the size of the log."""
import os, signal, socket, struct, subprocess, sys, tempfile, threading, time, base64

binary, port = sys.argv[1], int(sys.argv[2])
PING = b"HAAAABJjb21tYW5kAAACAAAAAAAACmRhdGEAAA==\n"


def rss(pid, key="VmRSS"):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(key): return int(line.split()[1]) // 1024


def handshake_line():
    count = (16 * 1024 * 1024 - 200) // 5
    keys = bytearray()
    for i in range(count):  # a null under each key: type, three key bytes, the key's end
        keys += bytes((0x0A, i % 255 + 1, (i // 255) % 255 + 1, (i // 65025) % 255 + 1, 0))
    data = struct.pack("<i", len(keys) + 5) + bytes(keys) + b"\x00"
    inner = b"\x12command\x00" + struct.pack("<q", 0) + b"\x03data\x00" + data
    return base64.b64encode(struct.pack("<i", len(inner) + 5) + inner + b"\x00") + b"\n"


def connect():
    s = socket.create_connection(("127.0.0.1", port)); f = s.makefile("rb"); f.readline()
    return s, f


line = handshake_line()
log = tempfile.NamedTemporaryFile(delete=False)
p = subprocess.Popen([binary, "-p", str(port)], stdout=log); time.sleep(1.5)
pinger, replies = connect()
sender, _ = connect()
before = rss(p.pid)
threading.Thread(target=lambda: sender.sendall(line), daemon=True).start()
worst = peak = 0; end = time.time() + 6
while time.time() < end:
    t = time.monotonic(); pinger.sendall(PING); replies.readline()
    worst = max(worst, time.monotonic() - t); peak = max(peak, rss(p.pid)); time.sleep(0.01)
sender.close(); time.sleep(1)
print(f"handshake of {len(line)} bytes: rss before={before}MiB peak={peak}MiB after={rss(p.pid)}MiB "
      f"high-water={rss(p.pid, 'VmHWM')}MiB slowest ping={worst * 1000:.1f}ms")
p.send_signal(signal.SIGINT); p.wait(); log.close()
print(f"log: {os.path.getsize(log.name)} bytes"); os.unlink(log.name)
