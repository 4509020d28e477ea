"""A service written in the test: it plays a script against one client, for
what a real service never sends."""

import asyncio
import base64
import socket
import struct
from typing import Any, Awaitable, Callable, Dict, Optional

import bson

from switchboard.wire import encode_line

Script = Callable[[asyncio.StreamReader, asyncio.StreamWriter], Awaitable[None]]

GREETING = encode_line(0, {"name": "Fake", "address": "127.0.0.1:1"})


class FakeService:
    """Listens on a free loopback port; each connection runs `script`."""

    def __init__(self, script: Script) -> None:
        self._script = script
        self._server: Optional[asyncio.Server] = None
        self.finished: "asyncio.Future[None]" = asyncio.get_running_loop().create_future()

    async def __aenter__(self) -> "FakeService":
        self._server = await asyncio.start_server(self._run, "127.0.0.1", 0)
        return self

    async def __aexit__(self, *exception: Any) -> None:
        assert self._server is not None
        self._server.close()
        await self._server.wait_closed()

    @property
    def port(self) -> int:
        assert self._server is not None
        return int(self._server.sockets[0].getsockname()[1])

    async def _run(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        try:
            await self._script(reader, writer)
            if not self.finished.done():
                self.finished.set_result(None)
        except Exception as error:
            if not self.finished.done():
                self.finished.set_exception(error)
        finally:
            writer.close()


def raw_line(document: bytes) -> bytes:
    """A line of any bytes, valid BSON or not."""
    return base64.b64encode(document) + b"\n"


async def read_message(reader: asyncio.StreamReader) -> Dict[str, Any]:
    line = await reader.readline()
    result: Dict[str, Any] = bson.decode(base64.b64decode(line))
    return result


def reset(writer: asyncio.StreamWriter) -> None:
    """Ends the connection with a TCP reset instead of a close."""
    sock = writer.get_extra_info("socket")
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    writer.transport.abort()
