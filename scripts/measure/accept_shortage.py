"""Switchboard out of file descriptors: python3 accept_shortage.py BINARY PORT [LIMIT] [CLIENTS].

Starts BINARY with an open-file limit of LIMIT (default 1024, hard and soft), connects CLIENTS
(default 1200), counts the greeted ones and the "Accepting connections paused" warnings, lets every
client leave and reports how long a new client then waits for its greeting."""
import resource, signal, socket, subprocess, sys, tempfile, time

h = resource.getrlimit(resource.RLIMIT_NOFILE)[1]; resource.setrlimit(resource.RLIMIT_NOFILE, (h, h))
binary, port = sys.argv[1], int(sys.argv[2])
limit = int(sys.argv[3]) if len(sys.argv) > 3 else 1024
n = int(sys.argv[4]) if len(sys.argv) > 4 else 1200
log = tempfile.NamedTemporaryFile(suffix=".log")
p = subprocess.Popen([binary, "-l", "3", "-p", str(port)], stdout=log,
                     preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit)))
time.sleep(1.5)
socks = [socket.create_connection(("127.0.0.1", port)) for _ in range(n)]
for s in socks: s.settimeout(0.05)
def greeted(s):
    try: return bool(s.recv(200))
    except OSError: return False
time.sleep(2)
count = sum(greeted(s) for s in socks)
for s in socks: s.close()
t = time.monotonic()
s = socket.create_connection(("127.0.0.1", port)); s.settimeout(30); s.recv(200)
waited = time.monotonic() - t
p.send_signal(signal.SIGINT); p.wait()
text = open(log.name).read()
print(f"limit={limit} clients={n} greeted={count} paused warnings={text.count('Accepting connections paused')} "
      f"new client greeted {waited*1000:.0f}ms after the others left")
