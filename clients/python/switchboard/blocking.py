"""The client for code without an event loop.

A thread runs an event loop of its own and the asyncio client in it; each call
here waits for its coroutine there. One implementation keeps the promises
(bounds, timeouts, errors) for both forms, and the service is read while the
caller's thread does something else, so pings are answered and the unread
bound holds however rarely the caller reads.
"""

import asyncio
import threading
from types import TracebackType
from typing import Any, Coroutine, Iterator, Optional, Type, TypeVar

from . import client as asynchronous
from .errors import ConnectionLost
from .wire import Data, Message

T = TypeVar("T")


class _LoopThread:
    """An event loop running in a daemon thread until stopped."""

    def __init__(self) -> None:
        self.loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self.loop.run_forever, name="switchboard", daemon=True)
        self._thread.start()

    def run(self, coroutine: Coroutine[Any, Any, T]) -> T:
        return asyncio.run_coroutine_threadsafe(coroutine, self.loop).result()

    def stop(self) -> None:
        self.loop.call_soon_threadsafe(self.loop.stop)
        self._thread.join()
        self.loop.close()


class Client:
    """The asyncio client's operations, each waited for. Made by `connect`."""

    def __init__(self, thread: _LoopThread, client: asynchronous.Client) -> None:
        self._thread = thread
        self._client = client

    @property
    def greeting(self) -> asynchronous.Greeting:
        return self._client.greeting

    def send(self, command: int, data: Optional[Data] = None) -> None:
        self._thread.run(self._client.send(command, data))

    def ping(self) -> float:
        return self._thread.run(self._client.ping())

    def call(self, command: int, data: Optional[Data] = None, timeout: Optional[float] = None) -> Data:
        return self._thread.run(self._client.call(command, data, timeout))

    def receive(self, timeout: Optional[float] = None) -> Message:
        return self._thread.run(self._client.receive(timeout))

    def __iter__(self) -> Iterator[Message]:
        """Ends when the connection ends cleanly, and raises the error otherwise."""
        while True:
            try:
                yield self.receive()
            except ConnectionLost as error:
                if error.clean:
                    return
                raise

    def close(self) -> None:
        try:
            self._thread.run(self._client.close())
        finally:
            self._thread.stop()

    def __enter__(self) -> "Client":
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                 trace: Optional[TracebackType]) -> None:
        self.close()


def connect(host: str, port: int, name: Optional[str] = None, **options: Any) -> Client:
    """As switchboard.connect, with the same options."""
    thread = _LoopThread()
    try:
        return Client(thread, thread.run(asynchronous.connect(host, port, name, **options)))
    except BaseException:
        thread.stop()
        raise
