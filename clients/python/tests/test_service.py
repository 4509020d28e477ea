"""The client against the real service and the example services, over loopback."""

import asyncio
import threading
import unittest
from typing import Any, Awaitable

import bson

import switchboard
import switchboard.blocking
from switchboard.wire import MAX_DOCUMENT

from .services import Service, echo_service, hub_service, switchboard_service

# A generous bound on anything awaited; never a measure of speed.
WAIT_SECONDS = 30
SUBSCRIBE, UNSUBSCRIBE, PUBLISH, DELIVERY = 2000, 2001, 2002, 2004
ECHO = 1000


def wait(awaitable: Awaitable[Any]) -> Awaitable[Any]:
    return asyncio.wait_for(awaitable, WAIT_SECONDS)


class ServiceTestCase(unittest.IsolatedAsyncioTestCase):
    service: Service

    async def asyncSetUp(self) -> None:
        asyncio.get_running_loop().set_debug(False)

    def tearDown(self) -> None:
        self.assertEqual(self.service.stop(), 0, self.service.log)


class SwitchboardTest(ServiceTestCase):
    def setUp(self) -> None:
        self.service = switchboard_service()

    async def test_greets_takes_the_name_and_answers_pings(self) -> None:
        async with await wait(switchboard.connect("127.0.0.1", self.service.port, name="py-test")) as client:
            self.assertEqual(client.greeting.name, "Switchboard")
            self.assertRegex(client.greeting.address, r"^127\.0\.0\.1:\d+$")
            rounds = [await wait(client.ping()) for _ in range(3)]
            self.assertTrue(all(seconds > 0 for seconds in rounds))
        self.assertTrue(self.service.logged('Handshake received addr=%s interface={"name":"py-test"}'
                                            % client.greeting.address), self.service.log)

    async def test_connects_over_ipv6(self) -> None:
        async with await wait(switchboard.connect("::1", self.service.port)) as client:
            self.assertRegex(client.greeting.address, r"^\[::1\]:\d+$")
            await wait(client.ping())

    async def test_pings_from_many_tasks_are_each_answered(self) -> None:
        async with await wait(switchboard.connect("127.0.0.1", self.service.port)) as client:
            rounds = await wait(asyncio.gather(*(client.ping() for _ in range(50))))
            self.assertEqual(len(rounds), 50)


class HubTest(ServiceTestCase):
    def setUp(self) -> None:
        self.service = hub_service()

    async def test_calls_are_answered_and_errors_raised(self) -> None:
        async with await wait(switchboard.connect("127.0.0.1", self.service.port, name="alice")) as client:
            self.assertEqual(await wait(client.call(SUBSCRIBE, {"subject": "news"})), {"ok": True, "id": 1})
            with self.assertRaisesRegex(switchboard.ServiceError, "not subscribed") as raised:
                await wait(client.call(UNSUBSCRIBE, {"subject": "sport"}))
            self.assertEqual(raised.exception.reply, {"error": "not subscribed", "id": 2})
            with self.assertRaises(switchboard.ServiceError):
                await wait(client.call(SUBSCRIBE))
            self.assertEqual(await wait(client.call(UNSUBSCRIBE, {"subject": "news"})), {"ok": True, "id": 4})

    async def test_messages_pushed_between_two_clients_arrive_in_order(self) -> None:
        port = self.service.port
        async with await wait(switchboard.connect("127.0.0.1", port, name="reader")) as reader, \
                await wait(switchboard.connect("127.0.0.1", port, name="writer")) as writer:
            await wait(reader.call(SUBSCRIBE, {"subject": "news"}))
            for number in range(20):
                reply = await wait(writer.call(PUBLISH, {"subject": "news", "message": "m%d" % number}))
                self.assertEqual(reply["delivered"], 1)
            got = [await wait(reader.receive()) for _ in range(20)]
            self.assertEqual([(m.command, m.data) for m in got],
                             [(DELIVERY, {"subject": "news", "from": "writer", "message": "m%d" % n})
                              for n in range(20)])

    async def test_the_service_stopping_fails_a_pending_call_at_once(self) -> None:
        async with await wait(switchboard.connect("127.0.0.1", self.service.port)) as client:
            # A command outside the hub's block gets no reply: the call waits until the end.
            call = asyncio.ensure_future(client.call(7, {}))
            await wait(client.ping())
            self.assertEqual(await asyncio.to_thread(self.service.stop), 0)
            with self.assertRaises(switchboard.ConnectionLost):
                await wait(call)

    def test_the_blocking_client_calls_and_reads_from_another_thread(self) -> None:
        port = self.service.port
        with switchboard.blocking.connect("127.0.0.1", port, name="b-reader") as reader, \
                switchboard.blocking.connect("127.0.0.1", port, name="b-writer") as writer:
            reader.call(SUBSCRIBE, {"subject": "s"}, timeout=WAIT_SECONDS)
            got = []
            thread = threading.Thread(target=lambda: got.append(reader.receive(WAIT_SECONDS)))
            thread.start()
            self.assertEqual(writer.call(PUBLISH, {"subject": "s", "message": "hi"})["delivered"], 1)
            thread.join(WAIT_SECONDS)
            self.assertEqual(got[0].data, {"subject": "s", "from": "b-writer", "message": "hi"})
            with self.assertRaises(switchboard.ServiceError):
                writer.call(UNSUBSCRIBE, {"subject": "s"})
            self.assertGreater(writer.ping(), 0)


class EchoTest(ServiceTestCase):
    def setUp(self) -> None:
        self.service = echo_service()

    async def test_values_come_back_exact(self) -> None:
        data = {"big": 2**63 - 1, "small": -2**63, "past_double": 2**53 + 1, "text": "é€😀",
                "bytes": b"\x00\xff", "list": [1, "two", {"three": 3.5}], "none": None, "yes": True}
        async with await wait(switchboard.connect("127.0.0.1", self.service.port)) as client:
            self.assertEqual(await wait(client.call(ECHO, data)), dict(data, id=1))
            await client.send(ECHO)
            message = await wait(client.receive())
            self.assertEqual((message.command, message.data), (ECHO, None))

    async def test_the_largest_message_is_echoed_and_a_larger_one_refused_before_sending(self) -> None:
        envelope = len(bson.encode({"command": bson.Int64(ECHO), "data": {"t": ""}}))
        largest = {"t": "x" * (MAX_DOCUMENT - envelope)}
        async with await wait(switchboard.connect("127.0.0.1", self.service.port)) as client:
            with self.assertRaises(switchboard.MessageTooLong):
                await client.send(ECHO, {"t": largest["t"] + "x"})
            await client.send(ECHO, largest)
            self.assertEqual((await wait(client.receive())).data, largest)

    async def test_pipelined_sends_are_all_echoed_in_order(self) -> None:
        count = 5000
        async with await wait(switchboard.connect("127.0.0.1", self.service.port, max_unread_messages=32)) \
                as client:
            async def send_all() -> None:
                for number in range(count):
                    await client.send(ECHO, {"n": number, "pad": "x" * 1024})
            sender = asyncio.ensure_future(send_all())
            got = [(await wait(client.receive())).data["n"] for _ in range(count)]
            await wait(sender)
            self.assertEqual(got, list(range(count)))


if __name__ == "__main__":
    unittest.main()
