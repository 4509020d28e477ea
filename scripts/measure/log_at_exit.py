"""The log at the exit of switchboard under a load that makes many log lines:
/usr/bin/python3 log_at_exit.py BINARY [RUNS [KIB_PER_S [LOAD_SECONDS]]].

Starts BINARY at -l 0 on a free port, without colour, while one client floods unknown commands
(each one a few log lines). Then two kinds of runs:

- piped (RUNS times, default 4): standard output is a pipe that this script reads at KIB_PER_S
  KiB/s (default 80), also while the service ends. After LOAD_SECONDS (default 3) of load an
  interrupt; prints the time to exit, whether the last whole line is the "Log lines dropped"
  notice, the lines that notice and the earlier ones count, whether the shutdown line came, and
  the lines that are cut or not in the console layout.
- file: standard output is a file; prints the lines written and dropped in LOAD_SECONDS of load,
  to see what writing whole lines a piece at a time costs.
- gone: standard output on /dev/full, closed, or a pipe whose reader has gone. Prints the bytes
  and lines written to standard error in 6 s of load, and after the interrupt."""
import base64, multiprocessing, os, re, signal, socket, struct, subprocess, sys, tempfile, threading, time

binary = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 4
rate = (float(sys.argv[3]) if len(sys.argv) > 3 else 80) * 1024
load_seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 3
GONE_SECONDS = 6
CHUNK = 8192
LINE = re.compile(rb"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d) \[(TRACE|DEBUG|INFO|WARN|ERROR|FATAL)\]")
NOTICE = re.compile(rb"Log lines dropped count=(\d+)$")


def unknown_command_line():
    body = b"\x12command\x00" + struct.pack("<q", 1000) + b"\x0adata\x00"
    return base64.b64encode(struct.pack("<i", len(body) + 5) + body + b"\x00") + b"\n"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def connect(port):
    for _ in range(200):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=30)
            s.makefile("rb").readline()  # the greeting
            return s
        except OSError:
            time.sleep(0.05)
    raise SystemExit("the service does not accept connections")


def flood(port):
    """In a process of its own, so that the readers never wait for this one's turn at Python's lock."""
    s, batch = connect(port), unknown_command_line() * 256
    try:
        while True: s.sendall(batch)
    except OSError:
        pass


class Reader(threading.Thread):
    """Reads a pipe to its end, at `rate` bytes a second when a rate is given."""
    def __init__(self, pipe, rate=None):
        super().__init__(daemon=True)
        self.pipe, self.rate, self.read = pipe, rate, bytearray()

    def run(self):
        start = time.monotonic()
        while chunk := os.read(self.pipe.fileno(), CHUNK):
            self.read += chunk
            if self.rate:
                time.sleep(max(0.0, start + len(self.read) / self.rate - time.monotonic()))


def start(port, **streams):
    return subprocess.Popen([binary, "-l", "0", "-p", str(port)], env={**os.environ, "NO_COLOR": "1"}, **streams)


def loaded(service, port, seconds):
    """Floods the service for `seconds`, interrupts it and waits for its end; the flood goes on
    until then. Returns the time from the interrupt to the exit and the exit status."""
    flooder = multiprocessing.Process(target=flood, args=(port,), daemon=True)
    flooder.start()
    time.sleep(seconds)
    interrupted = time.monotonic()
    service.send_signal(signal.SIGINT)
    status = service.wait(60)
    ended = time.monotonic()
    flooder.terminate()
    flooder.join()
    return ended - interrupted, status


def piped_run():
    port = free_port()
    service = start(port, stdout=subprocess.PIPE)
    reader = Reader(service.stdout, rate)
    reader.start()
    connect(port).close()
    took, status = loaded(service, port, load_seconds)
    reader.join()
    lines = bytes(reader.read).split(b"\n")
    cut = lines.pop() != b""  # the text after the last newline
    odd = sum(1 for line in lines if not LINE.match(line))
    counts = [int(m.group(1)) for line in lines if (m := NOTICE.search(line))]
    last = NOTICE.search(lines[-1]) if lines else None
    shutdown = any(b"Received signal" in line for line in lines)
    print(f"piped: exit after {took:.2f} s (status {status}), last line a drop notice: "
          f"{'yes, count=' + last.group(1).decode() if last else 'no'}, notices={len(counts)} "
          f"lines dropped={sum(counts)}, shutdown line: {'yes' if shutdown else 'no'}, "
          f"last line cut: {'yes' if cut else 'no'}, lines not in the layout: {odd}, "
          f"log read={len(reader.read) / 1024:.0f} KiB")


def file_run():
    port = free_port()
    with tempfile.TemporaryFile() as log:
        service = start(port, stdout=log)
        connect(port).close()
        took, status = loaded(service, port, load_seconds)
        log.seek(0)
        written = dropped = 0
        for line in log:
            written += 1
            if m := NOTICE.search(line.rstrip(b"\n")):
                dropped += int(m.group(1))
    print(f"file: {written} lines written, {dropped} dropped, exit after {took:.2f} s (status {status})")


def gone_run(kind):
    port = free_port()
    if kind == "/dev/full":
        with open("/dev/full", "wb") as full:
            service = start(port, stdout=full, stderr=subprocess.PIPE)
    elif kind == "closed":
        service = start(port, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=lambda: os.close(1))
    else:
        read_end, write_end = os.pipe()
        os.close(read_end)
        service = start(port, stdout=write_end, stderr=subprocess.PIPE)
        os.close(write_end)
    errors = Reader(service.stderr)
    errors.start()
    connect(port).close()
    flooder = multiprocessing.Process(target=flood, args=(port,), daemon=True)
    flooder.start()
    time.sleep(GONE_SECONDS)
    during = bytes(errors.read)
    service.send_signal(signal.SIGINT)
    status = service.wait(60)
    flooder.terminate()
    flooder.join()
    errors.join()
    after = bytes(errors.read)[len(during):]
    during_lines, after_lines = during.count(b"\n"), after.count(b"\n")
    last = after.splitlines()[-1].decode() if after else "-"
    print(f"stdout {kind}: stderr in {GONE_SECONDS} s of load: {len(during)} bytes, {during_lines} lines; "
          f"after the interrupt: {after_lines} lines, last: {last!r} (status {status})")


for _ in range(runs):
    piped_run()
file_run()
for kind in ("/dev/full", "closed", "broken pipe"):
    gone_run(kind)
