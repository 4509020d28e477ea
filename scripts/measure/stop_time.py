"""Time from an interrupt to the exit of switchboard with clients connected: python3 stop_time.py BINARY PORT CLIENTS."""
import socket, sys, time, os, signal, subprocess, resource
h = resource.getrlimit(resource.RLIMIT_NOFILE)[1]; resource.setrlimit(resource.RLIMIT_NOFILE, (h, h))
binary, port, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
p = subprocess.Popen([binary, "-l", "3", "-p", str(port)], stdout=subprocess.DEVNULL)
time.sleep(1.5)
socks = [socket.create_connection(("127.0.0.1", port)) for _ in range(n)]
for s in socks: s.recv(200)
t0 = time.monotonic(); p.send_signal(signal.SIGINT); rc = p.wait(); t1 = time.monotonic()
print(f"clients={n} interrupt-to-exit={(t1-t0)*1000:.1f} ms exit={rc}")
