"""The errors a client raises: one base class, one subclass per way things fail."""

from typing import Any, Dict, Optional


class SwitchboardError(Exception):
    """Anything that went wrong talking to a Switchboard service."""


class ConnectError(SwitchboardError):
    """The service could not be reached, or did not greet in time."""


class ProtocolError(SwitchboardError):
    """The peer sent what the protocol does not allow; the connection is ended."""


class GreetingError(ProtocolError):
    """The first line was not a well-formed greeting."""


class LineTooLong(ProtocolError):
    """A line grew past the longest one a 16 MiB document makes; refused before it was held whole."""


class MessageTooLong(SwitchboardError, ValueError):
    """A message to send is larger than a 16 MiB document: the service would end
    the connection at its line, so it is refused before it is sent."""


class InvalidText(SwitchboardError):
    """A message whose text is not valid UTF-8. The connection goes on; `raw`
    holds the message's BSON document as it came, for the caller to decode."""

    def __init__(self, command: int, raw: bytes, reason: str) -> None:
        super().__init__("message with command %d holds text that is not valid UTF-8: %s" % (command, reason))
        self.command = command
        self.raw = raw


class ConnectionLost(SwitchboardError):
    """The connection ended; every pending ping and call fails with this at once.
    `clean` when it ended between lines, by the service closing it or by close()."""

    def __init__(self, text: str, clean: bool = False) -> None:
        super().__init__(text)
        self.clean = clean


class Closed(ConnectionLost):
    """The connection was closed by this side."""

    def __init__(self) -> None:
        super().__init__("closed", clean=True)


class CallTimeout(SwitchboardError, TimeoutError):
    """No reply came in time; the connection goes on, and a late reply arrives as a message."""


class ServiceError(SwitchboardError):
    """The service answered a call with an `error` field."""

    def __init__(self, text: str, reply: Optional[Dict[str, Any]]) -> None:
        super().__init__(text)
        self.text = text
        self.reply = reply
