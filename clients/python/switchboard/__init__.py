"""A client for Switchboard services: asyncio first, with a blocking wrapper in
`switchboard.blocking`.

    async with await switchboard.connect("localhost", 23092, name="tool") as c:
        print(await c.call(2000, {"subject": "news"}))
        async for message in c:
            print(message.command, message.data)
"""

from .client import Client, Greeting, connect
from .errors import (CallTimeout, Closed, ConnectError, ConnectionLost, GreetingError, InvalidText, LineTooLong,
                     MessageTooLong, ProtocolError, ServiceError, SwitchboardError)
from .wire import Message

__all__ = [
    "CallTimeout", "Client", "Closed", "ConnectError", "ConnectionLost", "Greeting", "GreetingError",
    "InvalidText", "LineTooLong", "Message", "MessageTooLong", "ProtocolError", "ServiceError", "SwitchboardError", "connect",
]
