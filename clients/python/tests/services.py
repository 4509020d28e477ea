"""The real executables, started on a free loopback port for a test and stopped after it."""

import os
import signal
import socket
import subprocess
import tempfile
import time
from typing import List

import switchboard.blocking
from switchboard import SwitchboardError

BUILD_DIR = os.environ.get("SB_BUILD_DIR", "build/release")
# A generous bound on a service starting or stopping; never a measure of speed.
WAIT_SECONDS = 60


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return int(probe.getsockname()[1])


class Service:
    """One executable of the build, running until stop(); its output kept in `log`."""

    def __init__(self, relative_path: str, arguments: List[str]) -> None:
        self.port = free_port()
        self._log = tempfile.NamedTemporaryFile(prefix="service-", suffix=".log")
        command = [os.path.join(BUILD_DIR, relative_path)] + [a.format(port=self.port) for a in arguments]
        self._process = subprocess.Popen(command, stdout=self._log, stderr=subprocess.STDOUT,
                                         env=dict(os.environ, NO_COLOR="1"))
        self._wait_until_greeting()

    @property
    def log(self) -> str:
        with open(self._log.name, errors="replace") as text:
            return text.read()

    def stop(self) -> int:
        if self._process.poll() is None:
            self._process.send_signal(signal.SIGINT)
        return self._process.wait(WAIT_SECONDS)

    def logged(self, text: str) -> bool:
        """Waits until a line of the log holds `text`; False when none does in time."""
        deadline = time.monotonic() + WAIT_SECONDS
        while text not in self.log:
            if time.monotonic() > deadline:
                return False
            time.sleep(0.05)
        return True

    def _wait_until_greeting(self) -> None:
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            try:
                switchboard.blocking.connect("127.0.0.1", self.port).close()
                return
            except SwitchboardError:
                if self._process.poll() is not None or time.monotonic() > deadline:
                    raise
                time.sleep(0.05)


def switchboard_service() -> Service:
    return Service("switchboard", ["-p", "{port}", "-l", "2"])


def hub_service() -> Service:
    return Service("examples/hub_service/hub_service", ["{port}"])


def echo_service() -> Service:
    return Service("examples/echo_service/echo_service", ["{port}"])
