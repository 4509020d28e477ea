"""A process started for a measurement, its resident memory sampled on a thread of its own."""
import subprocess, threading, time


class SampledProcess:
    """Starts `command` with its standard output to `log`, gives it a second to listen, then keeps
    its highest RSS (MiB) in `peak`, sampled every `interval` seconds, until stop()."""

    def __init__(self, command, log, interval):
        self.p = subprocess.Popen(command, stdout=log)
        time.sleep(1.0)
        self.interval = interval
        self.peak = self.rss(); self.sampling = True
        threading.Thread(target=self._sample, daemon=True).start()

    def rss(self):
        for entry in open(f"/proc/{self.p.pid}/status"):
            if entry.startswith("VmRSS"): return int(entry.split()[1]) // 1024

    def _sample(self):
        while self.sampling:
            try: self.peak = max(self.peak, self.rss())
            except OSError: return
            time.sleep(self.interval)

    def stop(self):
        self.sampling = False; self.p.terminate(); self.p.wait()
