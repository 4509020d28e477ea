"""Cost of a port held by another program, and the time to serve once it is free:
python3 port_held.py BINARY PORT [HELD_SECONDS]. The service runs at the default log level."""
import os, signal, socket, subprocess, sys, tempfile, time

binary, port = sys.argv[1], int(sys.argv[2])
held = float(sys.argv[3]) if len(sys.argv) > 3 else 10.0
ticks = os.sysconf("SC_CLK_TCK")

def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / ticks  # utime + stime

def lines(path):
    with open(path, "rb") as f:
        return f.read().count(b"\n")

occupant = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
occupant.bind(("0.0.0.0", port))
occupant.listen()
log = tempfile.NamedTemporaryFile(prefix="port_held_", suffix=".log", delete=False)
service = subprocess.Popen([binary, "-p", str(port)], stdout=log, env=dict(os.environ, NO_COLOR="1"))
time.sleep(1.0)
cpu_from, lines_from, t_from = cpu_seconds(service.pid), lines(log.name), time.monotonic()
time.sleep(held - 1.0)
cpu_to, lines_to, t_to = cpu_seconds(service.pid), lines(log.name), time.monotonic()
occupant.close()
freed = time.monotonic()
while True:
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as client:
            greeting = client.recv(4096)
            if greeting.endswith(b"\n"):
                break
    except OSError:
        time.sleep(0.005)
served = time.monotonic()
service.send_signal(signal.SIGINT)
status = service.wait()
window = t_to - t_from
print(f"port held {held:.0f} s; from 1 s on: cpu {100 * (cpu_to - cpu_from) / window:.2f}% of a core, "
      f"{lines_to - lines_from} log lines in {window:.1f} s ({lines_from} in the first second); "
      f"greeting {1000 * (served - freed):.0f} ms after the port came free; exit {status}")
os.unlink(log.name)
