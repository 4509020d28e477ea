"""Time from an interrupt to the exit of switchboard with clients connected:
python3 stop_time.py BINARY PORT CLIENTS [BUSY [LINELOAD]]
BUSY more clients ping flat out meanwhile, driven by lineload (default build/measure/lineload,
which scripts/measure/reply_rate.sh builds)."""
import socket, sys, time, os, signal, subprocess, resource
h = resource.getrlimit(resource.RLIMIT_NOFILE)[1]; resource.setrlimit(resource.RLIMIT_NOFILE, (h, h))
binary, port, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
busy = int(sys.argv[4]) if len(sys.argv) > 4 else 0
lineload = sys.argv[5] if len(sys.argv) > 5 else "build/measure/lineload"
PING = "HAAAABJjb21tYW5kAAACAAAAAAAACmRhdGEAAA=="
p = subprocess.Popen([binary, "-l", "3", "-p", str(port)], stdout=subprocess.DEVNULL)
time.sleep(1.5)
socks = [socket.create_connection(("127.0.0.1", port)) for _ in range(n)]
for s in socks: s.recv(200)
load = None
if busy:
    load = subprocess.Popen([lineload, "127.0.0.1", str(port), str(busy), "30", PING, "1", "KAAAABJ"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.5)
t0 = time.monotonic(); p.send_signal(signal.SIGINT); rc = p.wait(); t1 = time.monotonic()
if load: load.kill(); load.wait()
print(f"clients={n} busy={busy} interrupt-to-exit={(t1-t0)*1000:.1f} ms exit={rc}")
