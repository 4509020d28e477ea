#include "lib/infrastructure/ipc/connection.h"

#include <cstring>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <gmock/gmock.h>

#include "lib/infrastructure/ipc/hub.h"
#include "lib/infrastructure/ipc/ipc_testing.h"
#include "lib/infrastructure/ipc/protocol.h"
#include "lib/infrastructure/ipc/readable_socket.h"
#include "lib/infrastructure/ipc/work_slice.h"

namespace sb::ipc {
namespace {

using asio::awaitable;
using asio::ip::tcp;
using ::testing::ElementsAre;

// One connection on the server's end of a loopback pair, with its client.
struct Session {
  std::shared_ptr<BrokerRecord> record = std::make_shared<BrokerRecord>();
  std::shared_ptr<Connection> connection;
  std::unique_ptr<TestLineClient> client;
  std::string address;  // the client's, as the server sees it
  bool readDone = false;
  bool writeDone = false;

  bool Ended() const { return readDone && writeDone; }
  // What the connection's events show for this client.
  std::string Fields(const char* context) const {
    return "addr=" + address + " context=\"" + context + "\"";
  }
};

// The pumps hold their session, so a test that fails early leaves them nothing dangling.
awaitable<void> readPump(std::shared_ptr<Session> session) {
  co_await session->connection->ReadPump();
  session->readDone = true;
}

awaitable<void> writePump(std::shared_ptr<Session> session) {
  co_await session->connection->WritePump();
  session->writeDone = true;
}

// Expects both pumps to end, then releases the connection as the server does.
awaitable<void> expectEnd(Session* session, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  const auto ended = [session] { return session->Ended(); };
  EXPECT_TRUE(co_await Eventually(ended, bound));
  co_await session->connection->Release();
}

// Closes the client's end, then expects both pumps to end.
awaitable<void> closeAndExpectEnd(Session* session) {
  session->client->socket().close();
  co_await expectEnd(session);
}

class ConnectionTest : public IpcTest {
 protected:
  // A connection whose pumps run on tasks of their own, as the server runs them.
  std::shared_ptr<Session> Open(std::chrono::nanoseconds writeDeadline = kWriteDeadline) {
    auto session = std::make_shared<Session>();
    SocketPair sockets = ConnectLoopback(io_);
    session->client = std::make_unique<TestLineClient>(std::move(sockets.client));
    session->address = session->client->Address();
    const tcp::endpoint peer = sockets.server.remote_endpoint();
    auto shared = std::make_shared<const ConnectionShared>(ConnectionShared{
        logging::NewLogger("tcp_server").With("addr", ":1"), memory_, directory_, writeDeadline});
    session->connection = NewServerConnection(hub_, std::move(sockets.server), peer,
                                              FakeBrokerFactory(lifecycle_, session->record), lifecycle_,
                                              std::move(shared));
    asio::co_spawn(io_, writePump(session), asio::detached);
    asio::co_spawn(io_, readPump(session), asio::detached);
    return session;
  }

  std::shared_ptr<Hub> hub_ = NewHub(lifecycle_);
  std::shared_ptr<memory::ClientMemory> memory_ = std::make_shared<memory::ClientMemory>();
  std::shared_ptr<Directory> directory_ = NewDirectory();
};

std::shared_ptr<Writer> writerOf(const Session& session) { return session.record->writers.back().lock(); }

TEST_F(ConnectionTest, GreetingIsWrittenFirst) {
  auto session = Open();
  Run([&]() -> awaitable<void> {
    co_await ExpectGreeting(session->client.get());
    co_await ExpectPong(session->client.get());
    co_await closeAndExpectEnd(session.get());
  }());
}

TEST_F(ConnectionTest, LinesOfOneReadAreHandedOverInOrder) {
  auto session = Open();
  const Payload first{7, Data{{"n", 1}}};
  const Payload second{8, Data{{"n", 2}}};
  Run([&]() -> awaitable<void> {
    co_await ExpectGreeting(session->client.get());
    co_await session->client->Write(Line(first) + "\n" + Line(second) + "\n");
    const auto bothArrived = [&session] { return session->record->received.size() == 2; };
    EXPECT_TRUE(co_await Eventually(bothArrived));
    co_await closeAndExpectEnd(session.get());
  }());
  EXPECT_THAT(session->record->received, ElementsAre(first, second));
}

TEST_F(ConnectionTest, LineSplitOverReadsIsHandedOverOnceWhole) {
  auto session = Open();
  const Payload longPayload{7, Data{{"text", std::string(5000, 'x')}}};
  const std::string line = Line(longPayload) + "\n";
  const std::string head = line.substr(0, 3000);
  Run([&]() -> awaitable<void> {
    co_await ExpectGreeting(session->client.get());
    co_await session->client->Write(head);
    // The read pump holds the head as an unfinished line.
    EXPECT_TRUE(co_await Eventually([this, &head] { return memory_->Budget()->Held() >= head.size(); }));
    EXPECT_TRUE(session->record->received.empty());
    co_await session->client->Write(line.substr(head.size()));
    const auto arrived = [&session] { return !session->record->received.empty(); };
    EXPECT_TRUE(co_await Eventually(arrived));
    co_await ExpectPong(session->client.get());
    co_await closeAndExpectEnd(session.get());
  }());
  EXPECT_THAT(session->record->received, ElementsAre(longPayload));
}

TEST_F(ConnectionTest, PingEndedByCarriageReturnAndNewlineIsAnswered) {
  auto session = Open();
  Run([&]() -> awaitable<void> {
    co_await ExpectGreeting(session->client.get());
    co_await session->client->Write(Line(Payload{CommandPing}) + "\r\n");
    EXPECT_EQ(co_await session->client->ReadPayload(), Pong());
    co_await closeAndExpectEnd(session.get());
  }());
}

TEST_F(ConnectionTest, LineThatDoesNotDecodeEndsBothPumps) {
  auto session = Open();
  const Payload after{7, std::nullopt};
  std::string bytes = "\n";
  bytes += Line(after);
  bytes += '\n';
  Run([&]() -> awaitable<void> {
    co_await ExpectGreeting(session->client.get());
    co_await session->client->Write(bytes);
    co_await expectEnd(session.get());
    // The released connection has closed its socket.
    EXPECT_EQ(co_await session->client->ReadLine(), std::nullopt);
  }());
  EXPECT_TRUE(session->record->received.empty());
  EXPECT_EQ(session->record->runsEnded, 1);
  ExpectInOrder({"[ERROR] Failed to decode message",
                 "[WARN] error handling message error=\"BSON data of 0 bytes holds no document\" " +
                     session->Fields("read pump") + " module=\"IPC server connection\"\n"});
  ExpectInOrder({"[DEBUG] Connection closed " + session->Fields("write pump") +
                 " module=\"IPC server connection\"\n"});
  EXPECT_THAT(session->record->endCauses, ElementsAre(EndCause::kBadLine));
}

TEST_F(ConnectionTest, BadLineEndsOnlyItsOwnConnection) {
  auto bad = Open();
  auto good = Open();
  Run([&]() -> awaitable<void> {
    co_await ExpectGreeting(bad->client.get());
    co_await ExpectGreeting(good->client.get());
    const std::string garbage = "%%%\n";
    co_await bad->client->Write(garbage);
    co_await expectEnd(bad.get());
    EXPECT_FALSE(good->Ended());
    co_await ExpectPong(good->client.get());
    co_await closeAndExpectEnd(good.get());
  }());
}

TEST_F(ConnectionTest, PeerClosingEndsReadPumpThenWritePump) {
  auto session = Open();
  const Payload whole{7, std::nullopt};
  Run([&]() -> awaitable<void> {
    co_await ExpectGreeting(session->client.get());
    co_await session->client->Write(Line(whole) + "\n" + Line(whole));
    co_await closeAndExpectEnd(session.get());
  }());
  EXPECT_THAT(session->record->received, ElementsAre(whole));
  ExpectInOrder({"[DEBUG] Connection closed error=EOF " + session->Fields("read pump"),
                 "[DEBUG] Connection closed " + session->Fields("write pump") +
                     " module=\"IPC server connection\"\n"});
  EXPECT_THAT(session->record->endCauses, ElementsAre(EndCause::kClosedByClient));
}

TEST_F(ConnectionTest, PeerResettingIsAReadError) {
#ifdef _WIN32
  GTEST_SKIP() << "under Wine the peer's reset arrives as end of stream, and Windows words it differently";
#endif
  auto session = Open();
  Run([&]() -> awaitable<void> {
    co_await ExpectGreeting(session->client.get());
    session->client->socket().set_option(asio::socket_base::linger(true, 0));
    co_await closeAndExpectEnd(session.get());
  }());
  ExpectInOrder({"[WARN] Error reading message error=\"Connection reset by peer\" " +
                     session->Fields("read pump"),
                 "[DEBUG] Connection closed " + session->Fields("write pump")});
  EXPECT_THAT(session->record->endCauses, ElementsAre(EndCause::kReset));
}

TEST_F(ConnectionTest, CloseEndsBothPumpsWhileTheReadWaits) {
  auto session = Open();
  Run(ExpectGreeting(session->client.get()));
  // Run has let the pumps go as far as they can: the read pump waits for the client.
  EXPECT_FALSE(session->readDone);
  Run([&]() -> awaitable<void> {
    co_await session->connection->Close();
    const auto ended = [&session] { return session->Ended(); };
    EXPECT_TRUE(co_await Eventually(ended));
    co_await session->connection->Close();
    // A line that nobody can take any more is dropped.
    const Payload late{7, std::nullopt};
    const auto writer = session->record->writers.back().lock();
    co_await writer->SendPayloadToClient(late);
    co_await session->connection->Release();
    co_await session->connection->Close();
    EXPECT_EQ(co_await session->client->ReadLine(), std::nullopt);
  }());
  EXPECT_EQ(session->record->stops, 1);
  EXPECT_EQ(session->record->runsEnded, 1);
  ExpectInOrder({"[DEBUG] Connection closed " + session->Fields("write pump") +
                 " module=\"IPC server connection\"\n"});
  ExpectInOrder({"[DEBUG] Connection closed " + session->Fields("read pump") +
                 " module=\"IPC server connection\"\n"});
  EXPECT_EQ(Count("Error reading message"), 0u);
  EXPECT_THAT(session->record->endCauses, ElementsAre(EndCause::kServiceStopping));
}

awaitable<void> sendMany(std::shared_ptr<Writer> writer, Payload payload, int count,
                         std::shared_ptr<bool> done) {
  for (int i = 0; i < count; ++i) co_await writer->SendPayloadToClient(payload);
  *done = true;
}

// Has the session's broker send `count` lines, each more than the loopback's
// buffers hold, on a task of its own; the flag is set once all are sent.
std::shared_ptr<bool> sendLarge(asio::io_context& io, const Session& session, int count) {
  const Payload large{7, Data{{"blob", std::string(15 << 20, 'x')}}};
  auto sent = std::make_shared<bool>(false);
  asio::co_spawn(io, sendMany(session.record->writers.back().lock(), large, count, sent), asio::detached);
  return sent;
}

TEST_F(ConnectionTest, PeerThatStopsReadingEndsTheWritePumpAtTheDeadline) {
  auto session = Open(std::chrono::milliseconds(200));
  // The second line comes after the write pump has ended.
  auto sent = sendLarge(io_, *session, 2);
  Run([&]() -> awaitable<void> {
    co_await expectEnd(session.get());
    const auto allSent = [&sent] { return *sent; };
    EXPECT_TRUE(co_await Eventually(allSent));
  }());
  ExpectInOrder({"[ERROR] error writing message error=\"i/o timeout\" " + session->Fields("write pump")});
  ExpectInOrder({"[DEBUG] Connection closed " + session->Fields("read pump") +
                 " module=\"IPC server connection\"\n"});
  EXPECT_EQ(Count("Error reading message"), 0u);
  EXPECT_THAT(session->record->endCauses, ElementsAre(EndCause::kWriteDeadline));
}

// A pong never overtakes a line sent before it: not the greeting that a
// client which pings at once has not read yet, nor a line still being written.
TEST_F(ConnectionTest, PongsFollowTheLinesSentBeforeThem) {
  auto session = Open();
  const Payload large{7, Data{{"blob", std::string(8 << 20, 'x')}}};
  auto sent = std::make_shared<bool>(false);
  Run([&]() -> awaitable<void> {
    TestLineClient* client = session->client.get();
    co_await client->Send(Payload{CommandPing});
    co_await ExpectGreeting(client);
    EXPECT_EQ(co_await client->ReadPayload(), Pong());
    const auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, sendMany(session->record->writers.back().lock(), large, 1, sent), asio::detached);
    EXPECT_TRUE(co_await Eventually([&] { return *sent; }));  // the large line is being written
    co_await client->Send(Payload{CommandPing});
    co_await client->Send(Payload{CommandPing});
    EXPECT_EQ(co_await client->ReadPayload(), large);
    EXPECT_EQ(co_await client->ReadPayload(), Pong());
    EXPECT_EQ(co_await client->ReadPayload(), Pong());
    EXPECT_TRUE(*sent);
    co_await ExpectPong(client);
    client->socket().close();
    co_await expectEnd(session.get());
  }());
}

// The replies to the pings of one read are held back and sent together; a
// line that the broker sends meanwhile goes after the pongs before it and
// before the pongs after it.
TEST_F(ConnectionTest, PongsOfOneReadKeepTheirPlaceAroundALineSentMeanwhile) {
  auto session = Open();
  const std::string ping = Line(Payload{CommandPing}) + "\n";
  const Payload echo{kEchoCommand, Data{{"n", 1}}};
  Run([&]() -> awaitable<void> {
    TestLineClient* client = session->client.get();
    co_await ExpectGreeting(client);
    co_await client->Write(ping + ping + Line(echo) + "\n" + ping + ping + ping);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(co_await client->ReadPayload(), Pong());
    EXPECT_EQ(co_await client->ReadPayload(), echo);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(co_await client->ReadPayload(), Pong());
    co_await ExpectPong(client);
    co_await closeAndExpectEnd(session.get());
  }());
}

// A broker that takes its time over a payload does not hold up the pongs to
// the lines before it in the same read.
TEST_F(ConnectionTest, PongsBeforeAPayloadTheBrokerTakesItsTimeOverAreSent) {
  auto session = Open();
  const std::string ping = Line(Payload{CommandPing}) + "\n";
  Run([&]() -> awaitable<void> {
    TestLineClient* client = session->client.get();
    co_await ExpectGreeting(client);
    co_await client->Write(ping + ping + Line(Payload{kWaitingCommand}) + "\n" + ping);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(co_await client->ReadPayload(), Pong());
    EXPECT_EQ(session->record->received.size(), 1u);  // still over the waiting command
    bool go = true;
    session->record->go->TrySend(go);
    EXPECT_EQ(co_await client->ReadPayload(), Pong());
    co_await closeAndExpectEnd(session.get());
  }());
}

// A reply sent before the broker takes its time goes out at once, after
// the pongs before it, however long the rest of the read waits.
TEST_F(ConnectionTest, ReplySentBeforeTheBrokerTakesItsTimeIsSent) {
  auto session = Open();
  const std::string ping = Line(Payload{CommandPing}) + "\n";
  const Payload waiting{kWaitingCommand, Data{{"n", 1}}};
  Run([&]() -> awaitable<void> {
    TestLineClient* client = session->client.get();
    co_await ExpectGreeting(client);
    co_await client->Write(ping + Line(waiting) + "\n" + ping);
    EXPECT_EQ(co_await client->ReadPayload(), Pong());
    EXPECT_EQ(co_await client->ReadPayload(), waiting);
    bool go = true;
    session->record->go->TrySend(go);
    EXPECT_EQ(co_await client->ReadPayload(), Pong());
    co_await closeAndExpectEnd(session.get());
  }());
}

// A line that ends the connection does not take the replies to the lines
// before it in the same read.
TEST_F(ConnectionTest, RepliesBeforeALineThatEndsTheConnectionAreSent) {
  auto session = Open();
  const std::string ping = Line(Payload{CommandPing}) + "\n";
  Run([&]() -> awaitable<void> {
    TestLineClient* client = session->client.get();
    co_await ExpectGreeting(client);
    co_await client->Write(ping + ping + "not base64\n" + ping);
    co_await expectEnd(session.get());
    for (int i = 0; i < 2; ++i) EXPECT_EQ(co_await client->ReadPayload(), Pong());
    EXPECT_EQ(co_await client->ReadLine(), std::nullopt);
  }());
  EXPECT_EQ(Count("error handling message"), 1u);
}

// A broker that refuses a payload ends its connection, and is told so.
TEST_F(ConnectionTest, RefusedPayloadEndsTheConnectionAsTheBrokersFailure) {
  auto session = Open();
  Run([&]() -> awaitable<void> {
    co_await ExpectGreeting(session->client.get());
    co_await session->client->Send(Payload{kRefusedCommand, std::nullopt});
    co_await expectEnd(session.get());
  }());
  EXPECT_THAT(session->record->endCauses, ElementsAre(EndCause::kBrokerFailed));
  EXPECT_EQ(session->record->runsEnded, 1);
}

// The read pump waits to hand the write pump a pong while a line too long
// for the client's buffers misses its deadline; the client then idles, so
// nothing but the ended write pump can end the read pump.
TEST_F(ConnectionTest, WriteThatMissesItsDeadlineEndsTheReadPumpWhileItReplies) {
  auto session = Open(std::chrono::milliseconds(200));
  sendLarge(io_, *session, 1);
  Run([&]() -> awaitable<void> {
    co_await session->client->Send(Payload{CommandPing});
    co_await expectEnd(session.get());
  }());
  ExpectInOrder({"[ERROR] error writing message error=\"i/o timeout\" " + session->Fields("write pump")});
  ExpectInOrder({"[DEBUG] Connection closed " + session->Fields("read pump") +
                 " module=\"IPC server connection\"\n"});
}

// The size of the document that a line's text carries.
std::size_t documentSize(const std::string& line) {
  return line.size() / 4 * 3 - (line.ends_with("==") ? 2 : line.ends_with('=') ? 1 : 0);
}

// A payload whose document is `size` bytes long.
Payload payloadWithDocumentSize(std::size_t size) {
  const std::size_t bare = documentSize(Line(Payload{7, Data{{"blob", std::string()}}}));
  return Payload{7, Data{{"blob", std::string(size - bare, 'x')}}};
}

// Every case writes its bytes at once, so the "\n" comes in the read that ends the line.
TEST_F(ConnectionTest, LineLimitHoldsHoweverTheBytesArrive) {
  const std::string largest = Line(payloadWithDocumentSize(kMaxDocumentSize));
  const std::string oneByteOver = Line(payloadWithDocumentSize(kMaxDocumentSize + 1));
  const std::string twoBytesOver = Line(payloadWithDocumentSize(kMaxDocumentSize + 2));
  EXPECT_EQ(largest.size(), kMaxLineText);
  EXPECT_EQ(twoBytesOver.size(), kMaxLineText);
  const std::string over(kMaxLineText + 1, 'A');
  struct Case {
    const std::string* text;
    const char* ending;
    bool handedOver;
  };
  const Case cases[] = {
      {&largest, "\n", true},
      {&largest, "\r\n", true},
      // At the longest text, a last group that carries one or two bytes too many.
      {&oneByteOver, "\n", false},
      {&twoBytesOver, "\r\n", false},
      {&over, "\n", false},
      {&over, "\r\n", false},
      {&over, "", false},  // unfinished, and the client waits
  };
  for (const Case& c : cases) {
    auto session = Open();
    auto bytes = std::make_shared<std::string>(*c.text + c.ending);
    const std::string tooLong = "[WARN] Line too long, closing connection " + session->Fields("read pump") +
                                " limit=22369624 module=\"IPC server connection\"\n";
    async::RunForTest(
        io_,
        [&]() -> awaitable<void> {
          // Tens of megabytes through a sanitizer build on a busy machine take their time.
          constexpr std::chrono::seconds kBound{100};
          co_await ExpectGreeting(session->client.get());
          co_await session->client->Write(*bytes);
          const auto arrived = [&session] { return !session->record->received.empty(); };
          if (c.handedOver) {
            EXPECT_TRUE(co_await Eventually(arrived, kBound));
            session->client->socket().close();
          }
          co_await expectEnd(session.get(), kBound);
        }(),
        std::chrono::seconds(240));
    const std::size_t received = session->record->received.size();
    EXPECT_EQ(received, c.handedOver ? 1u : 0u) << c.text->size() << " bytes and " << std::strlen(c.ending);
    EXPECT_EQ(Count(tooLong), c.handedOver ? 0u : 1u) << c.text->size() << " bytes and " << std::strlen(c.ending);
    EXPECT_THAT(session->record->endCauses,
                ElementsAre(c.handedOver ? EndCause::kClosedByClient : EndCause::kLineTooLong));
  }
}

// A broker that throws is a fault of the connection's own: it ends, logged
// at error, and the others go on.
TEST_F(ConnectionTest, ExceptionInTheReadPumpEndsItsConnection) {
  auto faulty = Open();
  auto other = Open();
  Run([&]() -> awaitable<void> {
    co_await ExpectGreeting(faulty->client.get());
    co_await ExpectGreeting(other->client.get());
    co_await faulty->client->Send(Payload{kThrowingCommand, std::nullopt});
    co_await expectEnd(faulty.get());
    EXPECT_EQ(co_await faulty->client->ReadLine(), std::nullopt);
    co_await ExpectPong(other->client.get());
    co_await closeAndExpectEnd(other.get());
  }());
  EXPECT_EQ(faulty->record->runsEnded, 1);
  ExpectInOrder({"[ERROR] Read pump failed, closing connection error=\"broker fault\" " +
                     faulty->Fields("read pump") + " module=\"IPC server connection\"\n",
                 "[DEBUG] Connection closed " + faulty->Fields("write pump")});
  EXPECT_THAT(faulty->record->endCauses, ElementsAre(EndCause::kTaskFailed));
}

// A client is found by its address and by the name its handshake gave, in
// the order clients joined, until its connection ends.
TEST_F(ConnectionTest, DirectoryFindsLiveClientsUntilTheyLeave) {
  auto first = Open();
  auto second = Open();
  const Payload handshake{CommandHandshake, Data{{"name", "second"}}};
  Run([&]() -> awaitable<void> {
    co_await ExpectGreeting(first->client.get());
    co_await ExpectGreeting(second->client.get());
    co_await second->client->Send(handshake);
    co_await ExpectPong(second->client.get());
    EXPECT_EQ(directory_->Size(), 2u);
    EXPECT_EQ(directory_->All().front()->Address(), first->address);
    EXPECT_EQ(directory_->FindByAddress(second->address)->Name(), "second");
    EXPECT_EQ(directory_->FindByName("second")->Address(), second->address);
    EXPECT_EQ(directory_->FindByName("nobody"), nullptr);
    const std::uint64_t secondId = writerOf(*second)->Id();
    EXPECT_NE(secondId, writerOf(*first)->Id());
    EXPECT_EQ(directory_->FindById(secondId)->Name(), "second");
    co_await closeAndExpectEnd(second.get());
    EXPECT_EQ(directory_->FindById(secondId), nullptr);
    EXPECT_EQ(directory_->FindByAddress(second->address), nullptr);
    EXPECT_EQ(directory_->FindByName("second"), nullptr);
    EXPECT_EQ(directory_->Size(), 1u);
    co_await closeAndExpectEnd(first.get());
  }());
  EXPECT_EQ(directory_->Size(), 0u);
}

// Posts return at once and reach the client in order with what was sent
// before and after them, the pongs included.
TEST_F(ConnectionTest, PostedPayloadsKeepTheirPlaceAmongTheOtherLines) {
  auto session = Open();
  const std::string ping = Line(Payload{CommandPing}) + "\n";
  const Payload echo{kEchoCommand, Data{{"n", 0}}};
  Run([&]() -> awaitable<void> {
    TestLineClient* client = session->client.get();
    co_await ExpectGreeting(client);
    std::vector<Payload> posted;
    for (int i = 1; i <= 3; ++i) posted.push_back(Payload{7, Data{{"n", i}}});
    for (const Payload& payload : posted) writerOf(*session)->PostPayloadToClient(payload);
    co_await client->Write(ping + Line(echo) + "\n" + ping);
    for (const Payload& payload : posted) EXPECT_EQ(co_await client->ReadPayload(), payload);
    EXPECT_EQ(co_await client->ReadPayload(), Pong());
    EXPECT_EQ(co_await client->ReadPayload(), echo);
    EXPECT_EQ(co_await client->ReadPayload(), Pong());
    co_await closeAndExpectEnd(session.get());
  }());
}

// While the client is behind, a post and then a reply that waits for the
// write pump reach it in the order they were sent.
TEST_F(ConnectionTest, PostThenReplyKeepTheirOrderWhileTheClientIsBehind) {
  auto session = Open();
  const Payload large{7, Data{{"blob", std::string(4 << 20, 'x')}}};
  const Payload posted{7, Data{{"posted", true}}};
  const Payload echo{kEchoCommand, Data{{"echoed", true}}};
  Run([&]() -> awaitable<void> {
    TestLineClient* client = session->client.get();
    co_await ExpectGreeting(client);
    auto writer = writerOf(*session);
    writer->PostPayloadToClient(large);  // more than the socket takes while the client does not read
    co_await async::YieldTurn();
    // Held weakly, or the record and the connection would keep each other alive.
    session->record->onReceived = [weak = std::weak_ptr(writer), posted](const Payload&) {
      if (auto held = weak.lock()) held->PostPayloadToClient(posted);
    };
    co_await client->Write(Line(echo) + "\n");
    EXPECT_EQ(co_await client->ReadPayload(), large);
    EXPECT_EQ(co_await client->ReadPayload(), posted);
    EXPECT_EQ(co_await client->ReadPayload(), echo);
    co_await closeAndExpectEnd(session.get());
  }());
}

// A client that does not read what it is posted is cut off once it is more
// than the bound behind, warned once; the poster never waits, and another
// client is served meanwhile.
TEST_F(ConnectionTest, ClientThatFallsTooFarBehindIsCutOff) {
  auto slow = Open();
  auto other = Open();
  const Payload large{7, Data{{"blob", std::string(1 << 20, 'x')}}};
  Run([&]() -> awaitable<void> {
    co_await ExpectGreeting(slow->client.get());
    co_await ExpectGreeting(other->client.get());
    auto writer = writerOf(*slow);
    for (std::size_t i = 0; i < 2 * kMostUnsent / (1 << 20) && !slow->Ended(); ++i) {
      writer->PostPayloadToClient(large);
      co_await async::YieldTurn();
    }
    co_await expectEnd(slow.get());
    co_await ExpectPong(other->client.get());
    co_await closeAndExpectEnd(other.get());
  }());
  EXPECT_EQ(Count("Slow reader, closing connection"), 1u);
  ExpectInOrder({"[WARN] Slow reader, closing connection addr=" + slow->address});
  EXPECT_THAT(slow->record->endCauses, ElementsAre(EndCause::kSlowReader));
}

// A task started for a client that throws ends that client's connection,
// logged, and nothing else.
TEST_F(ConnectionTest, FailedClientTaskEndsOnlyItsConnection) {
  auto failing = Open();
  auto other = Open();
  Run([&]() -> awaitable<void> {
    co_await ExpectGreeting(failing->client.get());
    co_await ExpectGreeting(other->client.get());
    writerOf(*failing)->Spawn([]() -> awaitable<void> {
      co_await async::YieldTurn();
      throw std::runtime_error("task fault");
    }());
    co_await expectEnd(failing.get());
    co_await ExpectPong(other->client.get());
    co_await closeAndExpectEnd(other.get());
  }());
  ExpectInOrder({"[ERROR] Client task failed, closing connection error=\"task fault\" addr=" + failing->address});
  EXPECT_THAT(failing->record->endCauses, ElementsAre(EndCause::kTaskFailed));
}

// A budget of a few hundred KiB, so that lines of a few hundred KiB pass it.
class ConnectionBudgetTest : public ConnectionTest {
 protected:
  static constexpr std::size_t kBudget = 256 << 10;
  ConnectionBudgetTest() { memory_ = std::make_shared<memory::ClientMemory>(kBudget); }

  // A line of about `bytes`, ended by "\n".
  static std::string lineOf(std::size_t bytes) { return Line(Payload{7, Data{{"blob", std::string(bytes * 3 / 4, 'w')}}}) + "\n"; }

  std::string evictedWarning(const Session& session, std::size_t bytes) const {
    return "[WARN] Unfinished lines over budget, closing connection addr=" + session.address +
           " bytes=" + std::to_string(bytes) + " context=\"read pump\" module=\"IPC server connection\"\n";
  }
};

// The test holds the largest unfinished line itself: a client whose line
// takes the lines over the budget is not held up, the largest line goes.
TEST_F(ConnectionBudgetTest, LineOverTheBudgetLetsTheLargestGoAndArrives) {
  auto sending = Open();
  RecordingHolder holder;
  memory::MemoryShare largest(memory_->Budget(), holder);
  largest.Hold(kBudget - (64 << 10));
  const std::string line = lineOf(128 << 10);
  Run([&]() -> awaitable<void> {
    co_await ExpectGreeting(sending->client.get());
    co_await sending->client->Write(line);
    const auto arrived = [&sending] { return !sending->record->received.empty(); };
    EXPECT_TRUE(co_await Eventually(arrived));
    co_await ExpectPong(sending->client.get());
    co_await closeAndExpectEnd(sending.get());
  }());
  EXPECT_EQ(holder.evicted, std::vector<std::size_t>{kBudget - (64 << 10)});
  EXPECT_EQ(memory_->Budget()->Held(), 0u);
}

// Its own line is the largest: the connection ends with a warning naming
// what it held, whatever its pumps were doing, and the other client goes on.
TEST_F(ConnectionBudgetTest, ConnectionHoldingTheLargestLineIsClosedWithAWarning) {
  auto holding = Open();
  auto pinging = Open();
  const std::string unfinished(kBudget + kLongReadSize, 'A');
  Run([&]() -> awaitable<void> {
    co_await ExpectGreeting(holding->client.get());
    co_await ExpectGreeting(pinging->client.get());
    asio::co_spawn(co_await asio::this_coro::executor, holding->client->Write(unfinished), asio::detached);
    co_await expectEnd(holding.get());
    co_await ExpectPong(pinging->client.get());
    co_await closeAndExpectEnd(pinging.get());
  }());
  EXPECT_TRUE(holding->record->received.empty());
  EXPECT_EQ(Count("Unfinished lines over budget"), 1u);
  const std::string warned = "bytes=";
  const std::string logged = Dump();
  const std::size_t at = logged.find(warned, logged.find("over budget"));
  ASSERT_NE(at, std::string::npos);
  const std::size_t bytes = std::stoul(logged.substr(at + warned.size()));
  // The memory its line held: at least its bytes, at most a doubling's room.
  EXPECT_GT(bytes, kBudget);
  EXPECT_LE(bytes, 2 * (kBudget + kLongReadSize));
  ExpectInOrder({evictedWarning(*holding, bytes), "[DEBUG] Connection closed " + holding->Fields("write pump")});
  EXPECT_THAT(holding->record->endCauses, ElementsAre(EndCause::kOverBudget));
}

// What a client has not been sent counts in the budget with the unfinished
// lines: over it, the largest holder goes, here the client that does not read.
TEST_F(ConnectionBudgetTest, UnsentLinesCountInTheBudget) {
  auto slow = Open();
  const Payload large{7, Data{{"blob", std::string(64 << 10, 'x')}}};
  Run([&]() -> awaitable<void> {
    co_await ExpectGreeting(slow->client.get());
    auto writer = writerOf(*slow);
    for (int i = 0; i < 200 && !slow->Ended(); ++i) {
      writer->PostPayloadToClient(large);
      co_await async::YieldTurn();
      EXPECT_LE(memory_->Budget()->Held(), kBudget);
    }
    co_await expectEnd(slow.get());
  }());
  EXPECT_EQ(Count("Unsent lines over budget, closing connection"), 1u);
  EXPECT_EQ(memory_->Budget()->Held(), 0u);
  EXPECT_THAT(slow->record->endCauses, ElementsAre(EndCause::kOverBudget));
}

// One client's burst is handled in slices of work, its lines and what they
// send counted: a line that another client sends while the burst is under
// way is handled before the whole burst has been, though all of it came in
// one read.
TEST_F(ConnectionTest, ABurstGivesWayToOtherClients) {
  auto bursting = Open();
  auto other = Open();
  constexpr std::size_t kLines = 10;
  constexpr std::size_t kPostsPerLine = WorkSlice::kUnits;
  const std::string line = Line(Payload{7}) + "\n";  // handled without waiting
  std::string burst;
  for (std::size_t i = 0; i < kLines; ++i) burst += line;
  ASSERT_LT(burst.size(), 4096u);  // one read, even the first
  bursting->record->onReceived = [&](const Payload&) {
    for (std::size_t i = 0; i < kPostsPerLine; ++i) writerOf(*bursting)->PostPayloadToClient(Payload{8});
    if (bursting->record->received.size() > 1) return;
    asio::write(other->client->socket(), asio::buffer(line));  // arrives while the burst is handled
  };
  std::size_t burstAtOther = 0;
  other->record->onReceived = [&](const Payload&) { burstAtOther = bursting->record->received.size(); };
  Run([&]() -> awaitable<void> {
    co_await ExpectGreeting(bursting->client.get());
    co_await ExpectGreeting(other->client.get());
    co_await bursting->client->Write(burst);
    EXPECT_TRUE(co_await Eventually([&] { return bursting->record->received.size() == kLines; }));
    EXPECT_TRUE(co_await Eventually([&] { return other->record->received.size() == 1; }));
    co_await closeAndExpectEnd(bursting.get());
    co_await closeAndExpectEnd(other.get());
  }());
  EXPECT_GT(burstAtOther, 0u);
  EXPECT_LT(burstAtOther, kLines);
}

// A line under write counts in the budget until the client has read it:
// a client that reads nothing holds what it was sent, not only what waits.
TEST_F(ConnectionTest, LineUnderWriteCountsUntilWritten) {
  auto slow = Open();
  const Payload large{7, Data{{"blob", std::string(8 << 20, 'x')}}};
  const std::size_t bytes = Line(large).size() + 1;
  Run([&]() -> awaitable<void> {
    co_await ExpectGreeting(slow->client.get());
    writerOf(*slow)->PostPayloadToClient(large);
    EXPECT_TRUE(co_await Eventually([this, bytes] { return memory_->Budget()->Held() >= bytes; }));
    EXPECT_EQ(writerOf(*slow)->Unsent(), bytes);
    EXPECT_EQ(co_await slow->client->ReadPayload(), large);
    EXPECT_TRUE(co_await Eventually([this] { return memory_->Budget()->Held() == 0; }));
    EXPECT_EQ(writerOf(*slow)->Unsent(), 0u);
    co_await closeAndExpectEnd(slow.get());
  }());
}

// A line shared by many readers is one copy, counted once while any reader
// has it to send; each reader gets it whole, in order with its other lines.
TEST_F(ConnectionTest, SharedLineIsCountedOnceForAllItsReaders) {
  std::vector<std::shared_ptr<Session>> readers;
  for (int i = 0; i < 4; ++i) readers.push_back(Open());
  const Payload large{7, Data{{"blob", std::string(8 << 20, 'y')}}};
  const Payload after{8, Data{{"n", 1}}};
  const std::size_t bytes = Line(large).size() + 1;
  Run([&]() -> awaitable<void> {
    for (auto& reader : readers) co_await ExpectGreeting(reader->client.get());
    auto [line, error] = writerOf(*readers[0])->ShareLine(large);
    EXPECT_FALSE(error);
    for (auto& reader : readers) {
      writerOf(*reader)->PostLineToClient(line);
      writerOf(*reader)->PostPayloadToClient(after);
    }
    line.reset();
    co_await async::YieldTurn();
    EXPECT_GE(memory_->Budget()->Held(), bytes);
    EXPECT_LT(memory_->Budget()->Held(), 2 * bytes);
    for (auto& reader : readers) {
      EXPECT_EQ(co_await reader->client->ReadPayload(), large);
      EXPECT_EQ(co_await reader->client->ReadPayload(), after);
    }
    EXPECT_TRUE(co_await Eventually([this] { return memory_->Budget()->Held() == 0; }));
    for (auto& reader : readers) co_await closeAndExpectEnd(reader.get());
  }());
}

// Many clients send long lines in small pieces, in step: the unfinished
// lines never hold more than the budget and one read each, every client
// either gets its line through or is let go with a warning, and no reader
// waits for another.
TEST_F(ConnectionBudgetTest, LinesThatGrowInStepStayWithinTheBudget) {
  constexpr int kClients = 8;
  constexpr std::size_t kPiece = 4 << 10;
  std::vector<std::shared_ptr<Session>> sessions;
  for (int i = 0; i < kClients; ++i) sessions.push_back(Open());
  // Small enough that its buffer fits the budget with a read's room
  // beside it, which on Windows the buffer holds while it waits.
  const std::string line = lineOf(48 << 10);
  std::size_t mostHeld = 0;
  Run([&]() -> awaitable<void> {
    for (auto& session : sessions) co_await ExpectGreeting(session->client.get());
    for (std::size_t at = 0; at < line.size(); at += kPiece) {
      for (auto& session : sessions) {
        if (!session->Ended()) co_await session->client->Write(line.substr(at, kPiece));
      }
      co_await async::YieldTurn();
      mostHeld = std::max(mostHeld, memory_->Budget()->Held());
    }
    for (auto& session : sessions) {
      const auto settled = [&session] { return session->Ended() || !session->record->received.empty(); };
      EXPECT_TRUE(co_await Eventually(settled));
      if (!session->Ended()) session->client->socket().close();
      co_await expectEnd(session.get());
    }
  }());
  EXPECT_LE(mostHeld, kBudget);
  std::size_t through = 0;
  for (auto& session : sessions) through += session->record->received.size();
  EXPECT_GE(through, 1u);
  EXPECT_EQ(through + Count("Unfinished lines over budget"), static_cast<std::size_t>(kClients));
  EXPECT_EQ(memory_->Budget()->Held(), 0u);
}

// A shared line that is the largest holder over the budget lets go every
// client that still had it to send, with a warning naming each.
TEST_F(ConnectionBudgetTest, SharedLineOverTheBudgetLetsItsReadersGo) {
  auto first = Open();
  auto second = Open();
  RecordingHolder holder;
  memory::MemoryShare smaller(memory_->Budget(), holder);
  Run([&]() -> awaitable<void> {
    co_await ExpectGreeting(first->client.get());
    co_await ExpectGreeting(second->client.get());
    auto [line, error] = writerOf(*first)->ShareLine(Payload{7, Data{{"blob", std::string(kBudget / 2, 'z')}}});
    EXPECT_FALSE(error);
    writerOf(*first)->PostLineToClient(line);
    writerOf(*second)->PostLineToClient(line);
    line.reset();
    smaller.Hold(kBudget / 2);
    co_await expectEnd(first.get());
    co_await expectEnd(second.get());
  }());
  EXPECT_TRUE(holder.evicted.empty());
  EXPECT_EQ(Count("[WARN] Shared line over budget, closing connection"), 2u);
  smaller.Hold(0);
  EXPECT_EQ(memory_->Budget()->Held(), 0u);
}

// What a broker keeps for its client counts too: over the budget, that
// client goes when it holds the most.
TEST_F(ConnectionBudgetTest, KeptMemoryOverTheBudgetEndsItsConnection) {
  auto keeping = Open();
  auto other = Open();
  Run([&]() -> awaitable<void> {
    co_await ExpectGreeting(keeping->client.get());
    co_await ExpectGreeting(other->client.get());
    writerOf(*keeping)->CountKept(kBudget / 2);
    EXPECT_EQ(memory_->Budget()->Held(), kBudget / 2);
    writerOf(*keeping)->CountKept(kBudget + 1);
    co_await expectEnd(keeping.get());
    co_await ExpectPong(other->client.get());
    co_await closeAndExpectEnd(other.get());
  }());
  EXPECT_EQ(Count("[WARN] Kept memory over budget, closing connection"), 1u);
  EXPECT_EQ(memory_->Budget()->Held(), 0u);
  EXPECT_THAT(keeping->record->endCauses, ElementsAre(EndCause::kOverBudget));
}

TEST(FormatAddressTest, PrintsAsThePlatformDoes) {
  struct Case {
    const char* address;
    const char* printed;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1:54321"},
      {"::1", "[::1]:54321"},
      {"::ffff:127.0.0.1", "127.0.0.1:54321"},
      {"::ffff:10.1.2.3", "10.1.2.3:54321"},
      {"fe80::1:2", "[fe80::1:2]:54321"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatAddress(tcp::endpoint(asio::ip::make_address(c.address), 54321)), c.printed) << c.address;
  }
}

}  // namespace
}  // namespace sb::ipc
