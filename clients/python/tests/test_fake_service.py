"""The client against a fake service, for what a real service never sends."""

import asyncio
import threading
import unittest
from typing import Any, Awaitable, Callable

import bson

import switchboard
import switchboard.blocking
from switchboard.lines import MAX_LINE
from switchboard.wire import encode_line

from .fake_service import GREETING, FakeService, raw_line, read_message, reset
from .services import free_port

# A generous bound on anything awaited; never a measure of speed.
WAIT_SECONDS = 30


def wait(awaitable: Awaitable[Any]) -> Awaitable[Any]:
    return asyncio.wait_for(awaitable, WAIT_SECONDS)


async def greet(reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
    writer.write(GREETING)
    await writer.drain()


def after_greeting(*lines: bytes) -> Callable[[asyncio.StreamReader, asyncio.StreamWriter], Awaitable[None]]:
    """A script that greets, sends `lines`, and then waits for the client to leave."""
    async def script(reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        await greet(reader, writer)
        writer.write(b"".join(lines))
        await writer.drain()
        await reader.read()
    return script


def with_text(command: int, good: str, bad: bytes, extra: Any = None) -> bytes:
    """A message whose text `good` is replaced, in its BSON, by the bytes `bad`."""
    data = {"text": good}
    if extra is not None:
        data.update(extra)
    document = bson.encode({"command": bson.Int64(command), "data": data})
    return raw_line(document.replace(good.encode(), bad))


class FakeServiceTest(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self) -> None:
        # The test case turns on asyncio's debug mode, which slows the bulk tests tenfold.
        asyncio.get_running_loop().set_debug(False)


class NoGreetingTest(FakeServiceTest):
    async def test_what_is_not_a_greeting_is_refused(self) -> None:
        cases = [
            ("a ping first", encode_line(512, None)),
            ("a greeting without data", encode_line(0, None)),
            ("a greeting whose name is not text", encode_line(0, {"name": 1, "address": "a"})),
            ("a close before any line", b""),
            ("half a line and a close", GREETING[:10]),
        ]
        for what, first in cases:
            with self.subTest(what):
                async def script(reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
                    writer.write(first)
                    await writer.drain()
                async with FakeService(script) as fake:
                    with self.assertRaises(switchboard.GreetingError):
                        await wait(switchboard.connect("127.0.0.1", fake.port))

    async def test_silence_is_a_connect_error_after_the_timeout(self) -> None:
        async def script(reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
            await reader.read()
        async with FakeService(script) as fake:
            with self.assertRaisesRegex(switchboard.ConnectError, "no greeting"):
                await wait(switchboard.connect("127.0.0.1", fake.port, timeout=0.2))

    async def test_nobody_listening_is_a_connect_error(self) -> None:
        async with FakeService(greet) as fake:
            port = fake.port
        with self.assertRaisesRegex(switchboard.ConnectError, "refused"):
            await wait(switchboard.connect("127.0.0.1", port))


class BadLinesTest(FakeServiceTest):
    async def test_a_bad_line_ends_the_connection_with_a_protocol_error(self) -> None:
        cases = [
            ("not base64", b"hello\n", "not base64"),
            ("base64 of no BSON", raw_line(b"\x05\x00\x00\x00\x01"), "not one BSON document"),
            ("an empty line", b"\n", "not one BSON document"),
            ("a command that is text", raw_line(bson.encode({"command": "x", "data": None})), "not an integer"),
            ("data that is a number", raw_line(bson.encode({"command": 7, "data": 3})), "not a document"),
        ]
        for what, line, reason in cases:
            with self.subTest(what):
                async with FakeService(after_greeting(encode_line(7, {"n": 1}), line)) as fake:
                    client = await wait(switchboard.connect("127.0.0.1", fake.port))
                    self.assertEqual((await wait(client.receive())).data, {"n": 1})
                    with self.assertRaisesRegex(switchboard.ProtocolError, reason):
                        await wait(client.receive())
                    with self.assertRaisesRegex(switchboard.ProtocolError, reason):
                        await wait(client.ping())

    async def test_a_line_over_the_limit_is_refused_before_its_end(self) -> None:
        # No LF ever comes: the client must refuse the line while it grows.
        async with FakeService(after_greeting(b"A" * (MAX_LINE + 2))) as fake:
            client = await wait(switchboard.connect("127.0.0.1", fake.port))
            with self.assertRaises(switchboard.LineTooLong):
                async for message in client:
                    self.fail("no message expected, got %r" % message)

    async def test_a_line_at_the_limit_with_a_cr_is_read(self) -> None:
        document = bson.encode({"command": bson.Int64(9), "data": {"t": ""}})
        text = "x" * ((MAX_LINE // 4) * 3 - len(document))
        line = raw_line(bson.encode({"command": bson.Int64(9), "data": {"t": text}}))
        self.assertEqual(len(line), MAX_LINE + 1)
        async with FakeService(after_greeting(line[:-1] + b"\r\n")) as fake:
            client = await wait(switchboard.connect("127.0.0.1", fake.port))
            self.assertEqual((await wait(client.receive())).data, {"t": text})
            await client.close()


class InvalidTextTest(FakeServiceTest):
    async def test_bad_text_is_an_error_of_its_message_only(self) -> None:
        lines = (with_text(7, "hello", b"hell\xff"), encode_line(7, {"after": True}))
        async with FakeService(after_greeting(*lines)) as fake:
            client = await wait(switchboard.connect("127.0.0.1", fake.port))
            message = await wait(client.receive())
            self.assertEqual(message.command, 7)
            with self.assertRaises(switchboard.InvalidText) as raised:
                message.data
            self.assertIn(b"hell\xff", raised.exception.raw)
            lenient = bson.decode(raised.exception.raw, bson.CodecOptions(unicode_decode_error_handler="replace"))
            self.assertEqual(lenient["data"]["text"], "hell\ufffd")
            self.assertEqual((await wait(client.receive())).data, {"after": True})
            await client.close()

    async def test_a_reply_with_bad_text_fails_its_call(self) -> None:
        async def script(reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
            await greet(reader, writer)
            request = await read_message(reader)
            writer.write(with_text(2000, "fine", b"fi\xc3(", {"id": request["data"]["id"]}))
            await reader.read()
        async with FakeService(script) as fake:
            client = await wait(switchboard.connect("127.0.0.1", fake.port))
            with self.assertRaises(switchboard.InvalidText):
                await wait(client.call(2000, {}))
            await client.close()


class LostConnectionTest(FakeServiceTest):
    async def test_a_reset_in_mid_line_fails_what_is_pending_at_once(self) -> None:
        async def script(reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
            await greet(reader, writer)
            await read_message(reader)  # the call
            await read_message(reader)  # the ping
            writer.write(encode_line(7, {"n": 1})[:20])
            await writer.drain()
            reset(writer)
        async with FakeService(script) as fake:
            client = await wait(switchboard.connect("127.0.0.1", fake.port))
            call = asyncio.ensure_future(client.call(2000, {}))
            ping = asyncio.ensure_future(client.ping())
            for pending in (call, ping):
                with self.assertRaises(switchboard.ConnectionLost) as raised:
                    await wait(pending)
                self.assertFalse(raised.exception.clean)
            with self.assertRaises(switchboard.ConnectionLost):
                async for _ in client:
                    pass

    async def test_a_close_between_lines_ends_the_messages(self) -> None:
        async def script(reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
            await greet(reader, writer)
            writer.write(encode_line(7, {"n": 1}) + encode_line(7, {"n": 2}))
        async with FakeService(script) as fake:
            client = await wait(switchboard.connect("127.0.0.1", fake.port))
            got = [message.data async for message in client]
            self.assertEqual(got, [{"n": 1}, {"n": 2}])
            with self.assertRaises(switchboard.ConnectionLost):
                await client.send(7)

    async def test_close_fails_pending_calls_with_closed(self) -> None:
        async with FakeService(after_greeting()) as fake:
            client = await wait(switchboard.connect("127.0.0.1", fake.port))
            call = asyncio.ensure_future(client.call(2000, {}))
            await asyncio.sleep(0)
            await wait(client.close())
            with self.assertRaises(switchboard.Closed):
                await wait(call)
            self.assertEqual([message async for message in client], [])


class CallsAndPingsTest(FakeServiceTest):
    async def test_a_call_times_out_and_the_client_goes_on(self) -> None:
        async def script(reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
            await greet(reader, writer)
            late = await read_message(reader)
            await read_message(reader)  # the ping after the timeout
            writer.write(encode_line(2000, late["data"]) + encode_line(512, {"pong": True}))
            await reader.read()
        async with FakeService(script) as fake:
            client = await wait(switchboard.connect("127.0.0.1", fake.port))
            with self.assertRaises(switchboard.CallTimeout):
                await client.call(2000, {"q": 1}, timeout=0.1)
            await wait(client.ping())
            late = await wait(client.receive())
            self.assertEqual((late.command, late.data), (2000, {"q": 1, "id": 1}))
            await client.close()

    async def test_a_ping_from_the_service_is_answered(self) -> None:
        async def script(reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
            await greet(reader, writer)
            writer.write(encode_line(512, None))
            answer = await read_message(reader)
            writer.write(encode_line(7, {"answer": answer}))
            await reader.read()
        async with FakeService(script) as fake:
            client = await wait(switchboard.connect("127.0.0.1", fake.port))
            message = await wait(client.receive())
            self.assertEqual(message.data, {"answer": {"command": 512, "data": {"pong": True}}})
            await client.close()


class BoundsTest(FakeServiceTest):
    async def test_a_peer_that_never_reads_holds_up_the_sender(self) -> None:
        start_reading = asyncio.Event()
        received = bytearray()

        async def script(reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
            await greet(reader, writer)
            await start_reading.wait()
            received.extend(await reader.read())
        async with FakeService(script) as fake:
            client = await wait(switchboard.connect("127.0.0.1", fake.port, write_limit=64 << 10))
            line_data = {"x": "y" * (16 << 10)}
            sent, attempts = 0, 20_000  # 320 MiB, were nothing held up
            while sent < attempts:
                send = asyncio.ensure_future(client.send(7, line_data))
                done, _ = await asyncio.wait([send], timeout=0.5)
                if not done:
                    break
                sent += 1
            self.assertLess(sent, attempts)
            start_reading.set()
            await wait(send)
            await wait(client.close())
            await wait(fake.finished)
        self.assertEqual(received.count(b"\n"), sent + 1)

    async def test_unread_messages_stop_the_reading(self) -> None:
        count, blocked = 20_000, asyncio.Event()  # 80 MiB, were nothing held up
        line = encode_line(7, {"x": "y" * (4 << 10)})

        async def script(reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
            await greet(reader, writer)
            for number in range(count):
                writer.write(line)
                try:
                    await asyncio.wait_for(writer.drain(), 0.5)
                except asyncio.TimeoutError:
                    blocked.set()
                    await writer.drain()
            writer.write(encode_line(8, None))
            await writer.drain()
        async with FakeService(script) as fake:
            client = await wait(switchboard.connect("127.0.0.1", fake.port, max_unread_messages=64))
            await wait(blocked.wait())
            # However long nobody reads, the service cannot write everything.
            await asyncio.sleep(1)
            self.assertFalse(fake.finished.done())
            commands = [message.command async for message in client]
            self.assertEqual(commands, [7] * count + [8])
            await wait(fake.finished)


class BlockingConnectTest(unittest.TestCase):
    def test_a_failed_connect_leaves_no_thread_behind(self) -> None:
        before = threading.active_count()
        with self.assertRaisesRegex(switchboard.ConnectError, "refused"):
            switchboard.blocking.connect("127.0.0.1", free_port())
        self.assertEqual(threading.active_count(), before)


if __name__ == "__main__":
    unittest.main()
