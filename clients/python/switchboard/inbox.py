"""The messages that arrived and were not read yet, bounded by a count and by bytes."""

import asyncio
import collections
from typing import Callable, Deque, Optional, Tuple

from .errors import SwitchboardError
from .wire import Message


class Inbox:
    """Past either bound it calls `pause` (the client stops reading the socket,
    so a service's slow-reader rule applies instead of this memory growing),
    and `resume` once reading brought it back within both."""

    def __init__(self, max_messages: int, max_bytes: int,
                 pause: Callable[[], None], resume: Callable[[], None]) -> None:
        self._max_messages = max_messages
        self._max_bytes = max_bytes
        self._pause = pause
        self._resume = resume
        self._messages: Deque[Tuple[Message, int]] = collections.deque()
        self._bytes = 0
        self._paused = False
        self._waiter: Optional["asyncio.Future[None]"] = None
        self._end: Optional[SwitchboardError] = None

    def put(self, message: Message, size: int) -> None:
        self._messages.append((message, size))
        self._bytes += size
        self._wake()
        if not self._paused and self._full():
            self._paused = True
            self._pause()

    def end(self, error: SwitchboardError) -> None:
        """What `get` raises once the messages before it are read."""
        self._end = error
        self._wake()

    def take(self) -> Optional[Message]:
        """The oldest message if one arrived; raises the end once all are read."""
        if not self._messages:
            if self._end is not None:
                raise self._end
            return None
        message, size = self._messages.popleft()
        self._bytes -= size
        if self._paused and not self._full():
            self._paused = False
            self._resume()
        return message

    async def get(self, timeout: Optional[float]) -> Message:
        """Raises asyncio.TimeoutError when none arrives within `timeout` seconds."""
        message = self.take()
        while message is None:
            if self._waiter is None:
                self._waiter = asyncio.get_running_loop().create_future()
            # Shielded: a reader that gives up must not cancel another's wait.
            await asyncio.wait_for(asyncio.shield(self._waiter), timeout)
            message = self.take()
        return message

    def _full(self) -> bool:
        return len(self._messages) >= self._max_messages or self._bytes >= self._max_bytes

    def _wake(self) -> None:
        if self._waiter is not None and not self._waiter.done():
            self._waiter.set_result(None)
        self._waiter = None
