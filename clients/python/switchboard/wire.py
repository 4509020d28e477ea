"""One message as it goes on the wire: the base64 text of a BSON document
{command: int64, data: document or null}, then LF."""

import binascii
from typing import Any, Dict, Optional

import bson
from bson.codec_options import CodecOptions
from bson.int64 import Int64

from .errors import InvalidText, MessageTooLong, ProtocolError

COMMAND_HANDSHAKE = 0
COMMAND_PING = 512
# The largest document a line carries.
MAX_DOCUMENT = 16 << 20

Data = Dict[str, Any]

# Decodes what strict UTF-8 refused, so that a message with bad text can still
# be routed (to its call, say) and its error told where it belongs.
_LENIENT = CodecOptions(unicode_decode_error_handler="surrogateescape")


class Message:
    """A line from the service: its command and its data (a dict, or None for
    none). Reading `data` raises InvalidText when the text in it was not UTF-8."""

    __slots__ = ("command", "_data", "_error")

    def __init__(self, command: int, data: Optional[Data], error: Optional[InvalidText] = None) -> None:
        self.command = command
        self._data = data
        self._error = error

    @property
    def data(self) -> Optional[Data]:
        if self._error is not None:
            raise self._error
        return self._data

    def __repr__(self) -> str:
        if self._error is not None:
            return "Message(command=%d, invalid text)" % self.command
        return "Message(command=%d, data=%r)" % (self.command, self._data)


def encode_line(command: int, data: Optional[Data]) -> bytes:
    """The command always goes as a 64-bit integer, as the service writes it."""
    document = bson.encode({"command": Int64(command), "data": data})
    if len(document) > MAX_DOCUMENT:
        raise MessageTooLong("a message of %d bytes, more than %d" % (len(document), MAX_DOCUMENT))
    return binascii.b2a_base64(document, newline=False) + b"\n"


def decode_line(line: bytes) -> Message:
    """Raises ProtocolError for a line that is not one message."""
    document = _base64(line)
    try:
        fields: Data = bson.decode(document)
        return _message(fields, None)
    except (bson.errors.BSONError, ValueError) as error:
        strict_error = error
    fields = _lenient(document, strict_error)
    return _message(fields, InvalidText(_command(fields), document, str(strict_error)))


def _base64(line: bytes) -> bytes:
    try:
        return binascii.a2b_base64(line, strict_mode=True)
    except binascii.Error as error:
        raise ProtocolError("a line that is not base64: %s" % error) from None


def _lenient(document: bytes, strict_error: Exception) -> Data:
    """The document with its bad text kept as surrogates; a ProtocolError when
    it is not BSON at all."""
    try:
        fields: Data = bson.decode(document, _LENIENT)
        return fields
    except (bson.errors.BSONError, ValueError):
        raise ProtocolError("a line that is not one BSON document: %s" % strict_error) from None


def _command(fields: Data) -> int:
    command = fields.get("command", COMMAND_HANDSHAKE)
    if not isinstance(command, int) or isinstance(command, bool):
        raise ProtocolError("a message whose command is not an integer: %r" % (command,))
    return int(command)


def _message(fields: Data, error: Optional[InvalidText]) -> Message:
    data = fields.get("data")
    if data is not None and not isinstance(data, dict):
        raise ProtocolError("a message whose data is not a document: %r" % (data,))
    return Message(_command(fields), data, error)
