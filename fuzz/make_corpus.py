#!/usr/bin/env python3
"""Writes the fuzz seeds: raw BSON documents to corpus/bson_codec_fuzz/ and
the same documents as received lines to corpus/message_codec_fuzz/, plus the
lines that only the base64 stage refuses. Rerun after a wire format change."""
import base64
import pathlib
import shutil
import struct


def cstring(text):
    return text.encode() + b"\0"


def element(type_byte, key, value):
    return bytes([type_byte]) + cstring(key) + value


def document(*elements):
    body = b"".join(elements) + b"\0"
    return struct.pack("<i", 4 + len(body)) + body


def text(value):
    raw = value.encode()
    return struct.pack("<i", len(raw) + 1) + raw + b"\0"


def int32(number):
    return struct.pack("<i", number)


def int64(number):
    return struct.pack("<q", number)


def double(number):
    return struct.pack("<d", number)


def command(number, key="command"):
    return element(0x12, key, int64(number))


def data(*elements, key="data"):
    return element(0x03, key, document(*elements))


NO_DATA = element(0x0A, "data", b"")


def nested(levels):
    """A data map with `levels` maps nested below it."""
    inner = document()
    for _ in range(levels - 1):
        inner = document(element(0x03, "n", inner))
    return data(element(0x03, "n", inner))


EVERY_KIND = [
    element(0x01, "double", double(1.5)),
    element(0x02, "text", text("h\u00e9")),
    element(0x03, "map", document(element(0x08, "b", b"\1"))),
    element(0x04, "list", document(element(0x10, "0", int32(1)), element(0x02, "1", text("x")))),
    element(0x05, "binary", struct.pack("<i", 3) + b"\0abc"),
    element(0x06, "undefined", b""),
    element(0x07, "oid", bytes(range(12))),
    element(0x08, "bool", b"\0"),
    element(0x09, "date", int64(1700000000000)),
    element(0x0A, "null", b""),
    element(0x0B, "regex", cstring("^a") + cstring("i")),
    element(0x0C, "dbpointer", text("db.c") + bytes(12)),
    element(0x0D, "code", text("f()")),
    element(0x0E, "symbol", text("s")),
    element(0x0F, "code_w_scope",
            struct.pack("<i", 4 + 8 + 5) + text("f()") + document()),
    element(0x10, "int32", int32(-7)),
    element(0x11, "timestamp", int64(5)),
    element(0x12, "int64", int64(-(2**63))),
    element(0x13, "decimal", bytes(16)),
    element(0xFF, "min", b""),
    element(0x7F, "max", b""),
]

ACCEPTED = {
    "handshake_client": document(command(0), data(element(0x02, "name", text("client")))),
    "handshake_greeting": document(command(0), data(element(0x02, "name", text("server")),
                                                     element(0x02, "address", text("127.0.0.1:5")))),
    "ping_no_data": document(command(512), NO_DATA),
    "ping_empty_data": document(command(512), data()),
    "pong": document(command(512), data(element(0x08, "pong", b"\1"))),
    "other_command": document(command(7), data(element(0x02, "a", text("b")))),
    "largest_command": document(command(2**63 - 1), NO_DATA),
    "command_int32": document(element(0x10, "command", int32(512)), NO_DATA),
    "command_double": document(element(0x01, "command", double(512.0)), NO_DATA),
    "command_bool": document(element(0x08, "command", b"\1"), NO_DATA),
    "command_null": document(element(0x0A, "command", b""), NO_DATA),
    "command_undefined": document(element(0x06, "command", b""), NO_DATA),
    "command_missing": document(data(element(0x02, "name", text("c")))),
    "keys_capitalised": document(command(512, key="Command"), data(key="Data")),
    "extra_keys": document(element(0x02, "x", text("y")), command(1),
                           element(0x03, "y", document(element(0x04, "z", document()))), NO_DATA),
    "data_undefined": document(command(1), element(0x06, "data", b"")),
    "data_every_kind": document(command(9), data(*EVERY_KIND)),
    "data_repeated_key": document(command(9), data(element(0x10, "k", int32(1)),
                                                   element(0x02, "k", text("later")))),
    "data_nan": document(command(9), data(element(0x01, "nan", bytes.fromhex("000000000000f87f")))),
    "data_deepest": document(command(9), nested(99)),
    "data_edge_values": document(command(9), data(
        element(0x05, "old_binary", int32(7) + b"\2" + int32(3) + b"abc"),
        element(0x0B, "empty_regex", b"\0\0"),
        element(0x0F, "empty_scope", int32(14) + text("") + document()))),
    "empty_document": document(),
}

REFUSED = {
    "no_bytes": b"",
    "three_bytes": b"\5\0\0",
    "length_one_more": struct.pack("<i", 29) + document(command(512), NO_DATA)[4:],
    "length_one_less": struct.pack("<i", 27) + document(command(512), NO_DATA)[4:],
    "bytes_after_document": document(command(512), NO_DATA) + b"\0",
    "no_closing_zero": document(command(512), NO_DATA)[:-1] + b"\1",
    "command_text": document(element(0x02, "command", text("512")), NO_DATA),
    "command_negative": document(command(-1), NO_DATA),
    "command_fraction": document(element(0x01, "command", double(512.5)), NO_DATA),
    "command_bad_bool": document(element(0x08, "command", b"\2"), NO_DATA),
    "data_text": document(command(1), element(0x02, "data", text("x"))),
    "data_bad_bool": document(command(1), data(element(0x08, "b", b"\2"))),
    "data_text_length_zero": document(command(1), data(element(0x02, "t", int32(0) + b"\0"))),
    "data_text_no_zero": document(command(1), data(element(0x02, "t", int32(2) + b"ab"))),
    "data_too_deep": document(command(9), nested(100)),
    "data_length_past_end": document(command(1), element(0x03, "data", int32(99) + b"\0")),
    "unknown_type": document(command(1), data(element(0x20, "u", b""))),
    "data_old_binary_lengths_disagree": document(command(1), data(
        element(0x05, "b", int32(6) + b"\2" + int32(3) + b"ab"))),
    "data_scope_length_disagrees": document(command(1), data(
        element(0x0F, "s", int32(14) + text("") + int32(6) + b"\0"))),
}

LINE_ONLY = {
    "accepted_crlf": base64.b64encode(ACCEPTED["pong"]) + b"\r\n",
    "accepted_lf_inside": base64.b64encode(ACCEPTED["pong"])[:8] + b"\n"
    + base64.b64encode(ACCEPTED["pong"])[8:],
    "refused_no_padding": base64.b64encode(ACCEPTED["pong"]).rstrip(b"="),
    "refused_bad_character": b"HAAAABJjb21tYW5k*AACAAAAAAAACmRhdGEAAA==",
    "refused_text_after_padding": base64.b64encode(ACCEPTED["pong"]) + b"AAAA",
}


def write(folder, seeds):
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for name, content in seeds.items():
        (folder / name).write_bytes(content)


def main():
    here = pathlib.Path(__file__).parent / "corpus"
    documents = {f"accepted_{n}": d for n, d in ACCEPTED.items()}
    documents.update({f"refused_{n}": d for n, d in REFUSED.items()})
    write(here / "bson_codec_fuzz", documents)
    lines = {n: base64.b64encode(d) + b"\n" for n, d in documents.items()}
    lines.update(LINE_ONLY)
    write(here / "message_codec_fuzz", lines)


if __name__ == "__main__":
    main()
