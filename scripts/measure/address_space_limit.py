"""Whether switchboard outlives an address-space limit: /usr/bin/python3 address_space_limit.py BINARY [LEFT_MIB].

Starts BINARY on a free port, limits its address space to what it uses plus LEFT_MIB (128 by
default) with prlimit, then 30 clients hold 1.2 MiB unfinished lines, 200 hold 200 KiB ones and
up to 1,500 idle clients connect. Prints whether the service lives, whether a client connected
afterwards is greeted, and how many connections it ended for want of memory."""
import socket, subprocess, sys, tempfile, time

binary = sys.argv[1]
left = int(sys.argv[2]) if len(sys.argv) > 2 else 128
s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close()
log = tempfile.NamedTemporaryFile(prefix="address_space_", suffix=".log")
service = subprocess.Popen([binary, "-p", str(port), "-l", "2"], stdout=log, stderr=subprocess.STDOUT)
time.sleep(1.0)
used = int([l for l in open(f"/proc/{service.pid}/status") if l.startswith("VmSize")][0].split()[1]) * 1024
subprocess.check_call(["prlimit", f"--pid={service.pid}", f"--as={used + (left << 20)}"])

clients = []


def hold(count, size):
    for _ in range(count):
        try:
            c = socket.create_connection(("127.0.0.1", port), timeout=5); clients.append(c); c.sendall(b"A" * size)
        except OSError:
            pass


hold(30, 1200 << 10)
hold(200, 200 << 10)
hold(1500, 0)
time.sleep(1.0)
greeted = False
try:
    late = socket.create_connection(("127.0.0.1", port), timeout=5)
    greeted = late.makefile("rb").readline().endswith(b"\n")
except OSError:
    pass
alive = service.poll() is None
for c in clients: c.close()
service.terminate(); service.wait()
text = open(log.name, "rb").read()
print(f"limit +{left} MiB: alive {alive}, late client greeted {greeted}, exit {service.returncode}, "
      f"connections ended for memory {text.count(b'bad_alloc') + text.count(b'Out of memory') + text.count(b'Cannot allocate')}")
