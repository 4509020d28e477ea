"""RSS growth of a running switchboard over connect/ping/disconnect cycles: python3 connection_cycles.py PORT PID COUNT."""
import socket, sys, time
port = int(sys.argv[1]); pid = int(sys.argv[2]); n = int(sys.argv[3])
PING = b"HAAAABJjb21tYW5kAAACAAAAAAAACmRhdGEAAA==\n"
def rss():
    for l in open(f"/proc/{pid}/status"):
        if l.startswith("VmRSS"): return int(l.split()[1])
def cycle():
    s = socket.create_connection(("127.0.0.1", port)); f = s.makefile("rb")
    f.readline(); s.sendall(PING); f.readline(); s.close()
for i in range(1000): cycle()
time.sleep(0.5); r1 = rss()
for i in range(n): cycle()
time.sleep(0.5); r2 = rss()
print(f"rss after 1000 cycles={r1}KiB, after {n} more={r2}KiB, growth={r2-r1}KiB")
