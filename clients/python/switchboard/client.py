"""The asyncio client: connect, then send, call, ping and read what the service pushes."""

import asyncio
import collections
import itertools
import os
import time
from types import TracebackType
from typing import Any, Deque, Dict, NamedTuple, Optional, Tuple, Type

from .connection import Connection
from .errors import (CallTimeout, Closed, ConnectError, ConnectionLost, GreetingError, ServiceError,
                     SwitchboardError)
from .inbox import Inbox
from .wire import COMMAND_HANDSHAKE, COMMAND_PING, Data, Message, decode_line, encode_line

WRITE_LIMIT = 1 << 20
MAX_UNREAD_MESSAGES = 1024
MAX_UNREAD_BYTES = 16 << 20
CONNECT_SECONDS = 10.0
# How long close() lets queued lines leave before it drops them.
CLOSE_FLUSH_SECONDS = 5.0

_PING_LINE = encode_line(COMMAND_PING, None)
_PONG_LINE = encode_line(COMMAND_PING, {"pong": True})


class Greeting(NamedTuple):
    """The service's name, and the address it sees this client at."""
    name: str
    address: str


def _is_pong(message: Message) -> bool:
    data = message._data
    return message.command == COMMAND_PING and data is not None and data.get("pong") is True


def _greeting(message: Message) -> Greeting:
    data = message._data
    if message.command != COMMAND_HANDSHAKE or data is None:
        raise GreetingError("the first line is not a greeting: %r" % message)
    name, address = data.get("name"), data.get("address")
    if not isinstance(name, str) or not isinstance(address, str):
        raise GreetingError("a greeting without a name and an address: %r" % message)
    return Greeting(name, address)


class Client:
    """One connection to a service. Made by `connect`."""

    def __init__(self, max_unread_messages: int, max_unread_bytes: int, write_limit: int) -> None:
        self._connection = Connection(self._on_line, self._on_lost, write_limit)
        self._inbox = Inbox(max_unread_messages, max_unread_bytes,
                            self._connection.pause_reading, self._connection.resume_reading)
        self._greeted: "asyncio.Future[Greeting]" = asyncio.get_running_loop().create_future()
        self._pings: Deque[Tuple[float, "asyncio.Future[float]"]] = collections.deque()
        self._calls: Dict[int, "asyncio.Future[Message]"] = {}
        self._ids = itertools.count(1)
        self._error: Optional[SwitchboardError] = None

    @property
    def greeting(self) -> Greeting:
        return self._greeted.result()

    async def send(self, command: int, data: Optional[Data] = None) -> None:
        """Queues one line; waits only while more than the write limit is unsent."""
        await self._connection.write(encode_line(command, data))

    async def ping(self) -> float:
        """The round trip in seconds. When it returns, everything sent before it has been answered."""
        pong: "asyncio.Future[float]" = asyncio.get_running_loop().create_future()
        self._raise_if_ended()
        self._pings.append((time.perf_counter(), pong))
        await self._connection.write(_PING_LINE)
        return await pong

    async def call(self, command: int, data: Optional[Data] = None, timeout: Optional[float] = None) -> Data:
        """Sends the command with a fresh `id` added to its data; answers the
        reply's data. Raises ServiceError for a reply with an `error` field and
        CallTimeout when none comes within `timeout` seconds."""
        request_id = next(self._ids)
        reply: "asyncio.Future[Message]" = asyncio.get_running_loop().create_future()
        self._raise_if_ended()
        self._calls[request_id] = reply
        try:
            await self.send(command, {**(data or {}), "id": request_id})
            return _reply_data(await asyncio.wait_for(reply, timeout))
        except asyncio.TimeoutError:
            raise CallTimeout("no reply to command %d within %s s" % (command, timeout)) from None
        finally:
            self._calls.pop(request_id, None)

    async def receive(self, timeout: Optional[float] = None) -> Message:
        """The next message; raises how the connection ended once every message
        before that is read, and asyncio.TimeoutError when none comes in time."""
        return await self._inbox.get(timeout)

    def __aiter__(self) -> "Client":
        return self

    async def __anext__(self) -> Message:
        """Iteration ends when the connection ends cleanly, and raises the error otherwise."""
        try:
            return await self._inbox.get(None)
        except ConnectionLost as error:
            if error.clean:
                raise StopAsyncIteration from None
            raise

    async def close(self) -> None:
        """Ends the connection cleanly; pending pings and calls fail with Closed at once."""
        closed = Closed()
        if self._error is None:
            self._on_lost(closed)
        await self._connection.close(closed, CLOSE_FLUSH_SECONDS)

    async def __aenter__(self) -> "Client":
        return self

    async def __aexit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                        trace: Optional[TracebackType]) -> None:
        await self.close()

    def _raise_if_ended(self) -> None:
        if self._error is not None:
            raise self._error

    def _on_line(self, line: bytes) -> None:
        message = decode_line(line)
        if not self._greeted.done():
            self._greeted.set_result(_greeting(message))
        elif message.command == COMMAND_PING:
            self._on_ping(message, len(line))
        elif not self._answers_call(message):
            self._inbox.put(message, len(line))

    def _on_ping(self, message: Message, size: int) -> None:
        if not _is_pong(message):
            self._connection.write_nowait(_PONG_LINE)
        elif self._pings:
            sent, pong = self._pings.popleft()
            if not pong.done():
                pong.set_result(time.perf_counter() - sent)

    def _answers_call(self, message: Message) -> bool:
        request_id = message._data.get("id") if message._data is not None else None
        if not isinstance(request_id, int) or isinstance(request_id, bool):
            return False
        reply = self._calls.pop(request_id, None)
        if reply is None:
            return False
        if not reply.done():
            reply.set_result(message)
        return True

    def _on_lost(self, error: SwitchboardError) -> None:
        self._error = error
        _fail(self._greeted, error)
        for _, pong in self._pings:
            _fail(pong, error)
        for reply in self._calls.values():
            _fail(reply, error)
        self._pings.clear()
        self._calls.clear()
        self._inbox.end(error)


def _fail(future: "asyncio.Future[Any]", error: SwitchboardError) -> None:
    if not future.done():
        future.set_exception(error)
        # Marked as seen: whoever waited for it may have stopped waiting, with the same error.
        future.exception()


def _reply_data(message: Message) -> Data:
    data = message.data or {}
    if "error" in data:
        raise ServiceError(str(data["error"]), data)
    return data


async def connect(host: str, port: int, name: Optional[str] = None, *,
                  timeout: float = CONNECT_SECONDS, write_limit: int = WRITE_LIMIT,
                  max_unread_messages: int = MAX_UNREAD_MESSAGES,
                  max_unread_bytes: int = MAX_UNREAD_BYTES) -> Client:
    """Connects, reads the greeting within `timeout` seconds and, given a name, sends the handshake."""
    client = Client(max_unread_messages, max_unread_bytes, write_limit)
    try:
        await _greeted(client, host, port, timeout)
        if name is not None:
            await client.send(COMMAND_HANDSHAKE, {"name": name})
    except BaseException:
        client._connection.end(Closed())
        raise
    return client


async def _greeted(client: Client, host: str, port: int, timeout: float) -> None:
    try:
        await asyncio.wait_for(_open(client, host, port), timeout)
    except asyncio.TimeoutError:
        raise ConnectError("no greeting from %s:%d within %s s" % (host, port, timeout)) from None


async def _open(client: Client, host: str, port: int) -> None:
    loop = asyncio.get_running_loop()
    try:
        await loop.create_connection(lambda: client._connection, host, port)
    except OSError as error:
        reason = os.strerror(error.errno) if error.errno else str(error)
        raise ConnectError("cannot connect to %s:%d: %s" % (host, port, reason)) from error
    try:
        await asyncio.shield(client._greeted)
    except ConnectionLost as error:
        raise GreetingError("no greeting: %s" % error) from None
