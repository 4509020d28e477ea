"""Memory of a running switchboard per idle connection: python3 idle_connections.py PORT COUNT PID."""
import socket, sys, time, os, subprocess, signal, resource
h = resource.getrlimit(resource.RLIMIT_NOFILE)[1]; resource.setrlimit(resource.RLIMIT_NOFILE, (h, h))
port = int(sys.argv[1]); n = int(sys.argv[2]); pid = int(sys.argv[3])
def rss():
    for l in open(f"/proc/{pid}/status"):
        if l.startswith("VmRSS"): return int(l.split()[1])
base = rss()
socks = []
for i in range(n):
    s = socket.create_connection(("127.0.0.1", port)); socks.append(s)
for s in socks: s.recv(200)  # greeting
time.sleep(0.5)
full = rss()
print(f"idle connections={n} rss_before={base}KiB rss_after={full}KiB per_connection={(full-base)*1024/n:.0f} bytes")
for s in socks: s.close()
time.sleep(1)
print(f"after closing: rss={rss()}KiB")
