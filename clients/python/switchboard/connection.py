"""The socket's side of a client: lines in, lines out, and flow control both ways."""

import asyncio
import socket
from typing import Callable, Optional

from .errors import ConnectionLost, ProtocolError, SwitchboardError
from .lines import LineSplitter

LineHandler = Callable[[bytes], None]
LostHandler = Callable[[SwitchboardError], None]


class Connection(asyncio.Protocol):
    """Hands every whole line to `on_line` as it arrives and tells `on_lost`
    once how the connection ended. `write` waits while more than `write_limit`
    bytes are still unsent. A ProtocolError raised by `on_line` ends the
    connection with that error."""

    def __init__(self, on_line: LineHandler, on_lost: LostHandler, write_limit: int) -> None:
        self._on_line = on_line
        self._on_lost = on_lost
        self._write_limit = write_limit
        self._splitter = LineSplitter()
        self._transport: Optional[asyncio.Transport] = None
        self._writable: Optional["asyncio.Future[None]"] = None  # set while writing is paused
        self._error: Optional[SwitchboardError] = None
        self.ended: "asyncio.Future[None]" = asyncio.get_running_loop().create_future()

    def connection_made(self, transport: asyncio.BaseTransport) -> None:
        assert isinstance(transport, asyncio.Transport)
        self._transport = transport
        transport.set_write_buffer_limits(high=self._write_limit)
        # Each line leaves at once instead of waiting for the acknowledgement of the one before.
        transport.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def data_received(self, data: bytes) -> None:
        if self._error is not None:
            return
        try:
            for line in self._splitter.feed(data):
                self._on_line(line)
        except ProtocolError as error:
            self.end(error)

    def connection_lost(self, exc: Optional[Exception]) -> None:
        error = self._error or self._lost_error(exc)
        self._error = error
        if self._writable is not None and not self._writable.done():
            self._writable.set_result(None)
        self._on_lost(error)
        self.ended.set_result(None)

    def _lost_error(self, exc: Optional[Exception]) -> SwitchboardError:
        if exc is not None:
            return ConnectionLost("the connection was lost: %s" % exc)
        if self._splitter.in_line:
            return ConnectionLost("the connection ended in mid-line")
        return ConnectionLost("the service closed the connection", clean=True)

    def pause_writing(self) -> None:
        self._writable = asyncio.get_running_loop().create_future()

    def resume_writing(self) -> None:
        if self._writable is not None and not self._writable.done():
            self._writable.set_result(None)
        self._writable = None

    def pause_reading(self) -> None:
        if self._transport is not None and self._error is None:
            self._transport.pause_reading()

    def resume_reading(self) -> None:
        if self._transport is not None and self._error is None:
            self._transport.resume_reading()

    def write_nowait(self, line: bytes) -> None:
        if self._error is not None:
            raise self._error
        assert self._transport is not None
        self._transport.write(line)

    async def write(self, line: bytes) -> None:
        """Queues the line; returns once what is unsent is within the limit."""
        self.write_nowait(line)
        if self._writable is not None:
            await asyncio.shield(self._writable)
            if self._error is not None:
                raise self._error

    def end(self, error: SwitchboardError) -> None:
        """Ends the connection at once, telling `error` as the reason."""
        if self._error is None:
            self._error = error
        if self._transport is not None:
            self._transport.abort()

    async def close(self, error: SwitchboardError, flush_seconds: float) -> None:
        """Lets what is queued leave, for `flush_seconds` at most, then ends the connection."""
        if self._error is None:
            self._error = error
        if self._transport is not None:
            self._transport.close()
        try:
            await asyncio.wait_for(asyncio.shield(self.ended), flush_seconds)
        except asyncio.TimeoutError:
            self.end(error)
            await self.ended
