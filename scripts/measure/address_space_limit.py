"""Whether switchboard outlives an address-space limit: /usr/bin/python3 address_space_limit.py BINARY AS_MIB [keep].

Starts BINARY on a free port, limits its address space to AS_MIB with prlimit (as `prlimit
--as=600M` would), then 60 clients hold 1.2 MiB unfinished lines, 400 hold 200 KiB ones and 3,000
idle clients connect. Prints whether the service lives, how many of a sample of the idle
clients answer a ping, whether a client connected afterwards is greeted, whether the service
lives and greets a new client once they have all left, and how many connections it ended for
want of memory. With `keep`, the service's log is kept and named."""
import resource, socket, subprocess, sys, tempfile, time

h = resource.getrlimit(resource.RLIMIT_NOFILE)[1]; resource.setrlimit(resource.RLIMIT_NOFILE, (h, h))
binary = sys.argv[1]
limit = int(sys.argv[2]) << 20
keep = len(sys.argv) > 3
PING = b"HAAAABJjb21tYW5kAAACAAAAAAAACmRhdGEAAA==\n"
s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close()
log = tempfile.NamedTemporaryFile(prefix="address_space_", suffix=".log", delete=not keep)
service = subprocess.Popen([binary, "-p", str(port), "-l", "2"], stdout=log, stderr=subprocess.STDOUT)
time.sleep(1.0)
subprocess.check_call(["prlimit", f"--pid={service.pid}", f"--as={limit}"])

holders, idle = [], []


def connect(into, size):
    try:
        c = socket.create_connection(("127.0.0.1", port), timeout=5)
        into.append(c)
        if size: c.sendall(b"A" * size)
    except OSError:
        pass


for _ in range(60): connect(holders, 1200 << 10)
for _ in range(400): connect(holders, 200 << 10)
for _ in range(3000): connect(idle, 0)
time.sleep(1.0)


def answers(c, lines):
    """Whether `lines` lines come, the greeting first (and a pong after a ping)."""
    try:
        c.settimeout(5)
        got = b""
        while got.count(b"\n") < lines:
            chunk = c.recv(1 << 16)
            if not chunk: return False
            got += chunk
        return True
    except OSError:
        return False


late = []
connect(late, 0)
late_greeted = bool(late) and answers(late[0], 1)
# Bystanders still connected are greeted and answer a ping.
sample = idle[::30]
for c in sample:
    try: c.sendall(PING)
    except OSError: pass
standing = sum(1 for c in sample if answers(c, 2))
alive = service.poll() is None
# Once the crowd has left, the memory it held serves new clients again.
for c in holders + idle + late: c.close()
time.sleep(2.0)
after = []
connect(after, 0)
greeted_after = bool(after) and answers(after[0], 1)
for c in after: c.close()
alive_after = service.poll() is None
service.terminate(); service.wait()
text = open(log.name, "rb").read()
if keep: print("log:", log.name)
print(f"limit {limit >> 20} MiB: alive {alive}, idle bystanders answering {standing}/{len(sample)}, "
      f"late client greeted {late_greeted}, once they left: alive {alive_after}, a new client greeted "
      f"{greeted_after}; exit {service.returncode}, connections ended for memory "
      f"{text.count(b'bad_alloc') + text.count(b'Out of memory') + text.count(b'Cannot allocate')}, "
      f"over budget {text.count(b'over budget')}")
