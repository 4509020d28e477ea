#include "lib/infrastructure/ipc/connection.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <gmock/gmock.h>

#include "lib/infrastructure/ipc/hub.h"
#include "lib/infrastructure/ipc/ipc_testing.h"

namespace sb::ipc {
namespace {

using asio::awaitable;
using asio::ip::tcp;
using ::testing::ElementsAre;

// One connection on the server's end of a loopback pair, with its client.
struct Session {
  std::shared_ptr<BrokerRecord> record = std::make_shared<BrokerRecord>();
  std::shared_ptr<Connection> connection;
  std::unique_ptr<LineClient> client;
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
awaitable<void> expectEnd(Session* session) {
  const auto ended = [session] { return session->Ended(); };
  EXPECT_TRUE(co_await Eventually(ended));
  co_await session->connection->Release();
}

class ConnectionTest : public IpcTest {
 protected:
  // A connection whose pumps run on tasks of their own, as the server runs them.
  std::shared_ptr<Session> Open(std::chrono::nanoseconds writeDeadline = kWriteDeadline) {
    auto session = std::make_shared<Session>();
    SocketPair sockets = ConnectLoopback(io_);
    session->client = std::make_unique<LineClient>(std::move(sockets.client));
    session->address = session->client->Address();
    session->connection =
        NewServerConnection(hub_, std::move(sockets.server), FakeBrokerFactory(lifecycle_, session->record),
                            lifecycle_, logging::NewLogger("tcp_server").With("addr", ":1"), writeDeadline);
    asio::co_spawn(io_, writePump(session), asio::detached);
    asio::co_spawn(io_, readPump(session), asio::detached);
    return session;
  }

  std::shared_ptr<Hub> hub_ = NewHub(lifecycle_);
};

TEST_F(ConnectionTest, GreetingIsWrittenFirst) {
  auto session = Open();
  Run([](Session* session) -> awaitable<void> {
    co_await ExpectGreeting(session->client.get());
    co_await ExpectPong(session->client.get());
    session->client->socket().close();
    co_await expectEnd(session);
  }(session.get()));
}

TEST_F(ConnectionTest, LinesOfOneReadAreHandedOverInOrder) {
  auto session = Open();
  const Payload first{7, Data{{"n", 1}}};
  const Payload second{8, Data{{"n", 2}}};
  Run([](Session* session, std::string bytes) -> awaitable<void> {
    co_await ExpectGreeting(session->client.get());
    co_await session->client->Write(bytes);
    const auto bothArrived = [session] { return session->record->received.size() == 2; };
    EXPECT_TRUE(co_await Eventually(bothArrived));
    session->client->socket().close();
    co_await expectEnd(session);
  }(session.get(), Line(first) + "\n" + Line(second) + "\n"));
  EXPECT_THAT(session->record->received, ElementsAre(first, second));
}

TEST_F(ConnectionTest, LineSplitOverReadsIsHandedOverOnceWhole) {
  auto session = Open();
  const Payload longPayload{7, Data{{"text", std::string(5000, 'x')}}};
  const std::string line = Line(longPayload) + "\n";
  Run([](Session* session, std::string head, std::string tail) -> awaitable<void> {
    co_await ExpectGreeting(session->client.get());
    co_await session->client->Write(head);
    co_await execution::Settle(20);
    EXPECT_TRUE(session->record->received.empty());
    co_await session->client->Write(tail);
    const auto arrived = [session] { return !session->record->received.empty(); };
    EXPECT_TRUE(co_await Eventually(arrived));
    co_await ExpectPong(session->client.get());
    session->client->socket().close();
    co_await expectEnd(session);
  }(session.get(), line.substr(0, 3000), line.substr(3000)));
  EXPECT_THAT(session->record->received, ElementsAre(longPayload));
}

TEST_F(ConnectionTest, PingEndedByCarriageReturnAndNewlineIsAnswered) {
  auto session = Open();
  Run([](Session* session, std::string bytes) -> awaitable<void> {
    co_await ExpectGreeting(session->client.get());
    co_await session->client->Write(bytes);
    EXPECT_EQ(co_await session->client->ReadPayload(), Pong());
    session->client->socket().close();
    co_await expectEnd(session);
  }(session.get(), Line(Payload{CommandPing}) + "\r\n"));
}

TEST_F(ConnectionTest, LineThatDoesNotDecodeEndsBothPumps) {
  auto session = Open();
  const Payload after{7, std::nullopt};
  std::string bytes = "\n";
  bytes += Line(after);
  bytes += '\n';
  Run([](Session* session, std::string bytes) -> awaitable<void> {
    co_await ExpectGreeting(session->client.get());
    co_await session->client->Write(bytes);
    co_await expectEnd(session);
    // The released connection has closed its socket.
    EXPECT_EQ(co_await session->client->ReadLine(), std::nullopt);
  }(session.get(), bytes));
  EXPECT_TRUE(session->record->received.empty());
  EXPECT_EQ(session->record->runsEnded, 1);
  ExpectInOrder({"[ERROR] Failed to decode message",
                 "[WARN] error handling message error=\"BSON data of 0 bytes holds no document\" " +
                     session->Fields("read pump") + " module=\"IPC server connection\"\n"});
  ExpectInOrder({"[DEBUG] Connection closed " + session->Fields("write pump") +
                 " module=\"IPC server connection\"\n"});
}

TEST_F(ConnectionTest, BadLineEndsOnlyItsOwnConnection) {
  auto bad = Open();
  auto good = Open();
  Run([](Session* bad, Session* good) -> awaitable<void> {
    co_await ExpectGreeting(bad->client.get());
    co_await ExpectGreeting(good->client.get());
    const std::string garbage = "%%%\n";
    co_await bad->client->Write(garbage);
    co_await expectEnd(bad);
    EXPECT_FALSE(good->Ended());
    co_await ExpectPong(good->client.get());
    good->client->socket().close();
    co_await expectEnd(good);
  }(bad.get(), good.get()));
}

TEST_F(ConnectionTest, PeerClosingEndsReadPumpThenWritePump) {
  auto session = Open();
  const Payload whole{7, std::nullopt};
  Run([](Session* session, std::string bytes) -> awaitable<void> {
    co_await ExpectGreeting(session->client.get());
    co_await session->client->Write(bytes);
    session->client->socket().close();
    co_await expectEnd(session);
  }(session.get(), Line(whole) + "\n" + Line(whole)));
  EXPECT_THAT(session->record->received, ElementsAre(whole));
  ExpectInOrder({"[DEBUG] Connection closed error=EOF " + session->Fields("read pump"),
                 "[DEBUG] Connection closed " + session->Fields("write pump") +
                     " module=\"IPC server connection\"\n"});
}

TEST_F(ConnectionTest, PeerResettingIsAReadError) {
#ifdef _WIN32
  GTEST_SKIP() << "under Wine the peer's reset arrives as end of stream, and Windows words it differently";
#endif
  auto session = Open();
  Run([](Session* session) -> awaitable<void> {
    co_await ExpectGreeting(session->client.get());
    session->client->socket().set_option(asio::socket_base::linger(true, 0));
    session->client->socket().close();
    co_await expectEnd(session);
  }(session.get()));
  ExpectInOrder({"[WARN] Error reading message error=\"Connection reset by peer\" " +
                     session->Fields("read pump"),
                 "[DEBUG] Connection closed " + session->Fields("write pump")});
}

TEST_F(ConnectionTest, CloseEndsBothPumpsWhileTheReadWaits) {
  auto session = Open();
  Run([](Session* session) -> awaitable<void> {
    co_await ExpectGreeting(session->client.get());
    co_await execution::Settle();
    EXPECT_FALSE(session->readDone);
    co_await session->connection->Close();
    const auto ended = [session] { return session->Ended(); };
    EXPECT_TRUE(co_await Eventually(ended));
    co_await session->connection->Close();
    // A line that nobody can take any more is dropped.
    const Payload late{7, std::nullopt};
    const auto writer = session->record->writers.back().lock();
    co_await writer->SendPayloadToClient(late);
    co_await session->connection->Release();
    co_await session->connection->Close();
    EXPECT_EQ(co_await session->client->ReadLine(), std::nullopt);
  }(session.get()));
  EXPECT_EQ(session->record->stops, 1);
  EXPECT_EQ(session->record->runsEnded, 1);
  ExpectInOrder({"[DEBUG] Connection closed " + session->Fields("write pump") +
                 " module=\"IPC server connection\"\n"});
  ExpectInOrder({"[DEBUG] Connection closed " + session->Fields("read pump") +
                 " module=\"IPC server connection\"\n"});
  EXPECT_EQ(Count("Error reading message"), 0u);
}

awaitable<void> sendMany(std::shared_ptr<Writer> writer, Payload payload, int count,
                         std::shared_ptr<bool> done) {
  for (int i = 0; i < count; ++i) co_await writer->SendPayloadToClient(payload);
  *done = true;
}

TEST_F(ConnectionTest, PeerThatStopsReadingEndsTheWritePumpAtTheDeadline) {
  auto session = Open(std::chrono::milliseconds(200));
  const Payload large{7, Data{{"blob", std::string(1 << 20, 'x')}}};
  auto sent = std::make_shared<bool>(false);
  asio::co_spawn(io_, sendMany(session->record->writers.back().lock(), large, 64, sent), asio::detached);
  Run([](Session* session, std::shared_ptr<bool> sent) -> awaitable<void> {
    co_await expectEnd(session);
    const auto allSent = [sent] { return *sent; };
    EXPECT_TRUE(co_await Eventually(allSent));
  }(session.get(), sent));
  ExpectInOrder({"[ERROR] error writing message error=\"i/o timeout\" " + session->Fields("write pump")});
  ExpectInOrder({"[DEBUG] Connection closed " + session->Fields("read pump") +
                 " module=\"IPC server connection\"\n"});
  EXPECT_EQ(Count("Error reading message"), 0u);
}

awaitable<void> writeAll(std::shared_ptr<tcp::socket> socket, std::shared_ptr<std::string> bytes) {
  std::error_code ignored;
  co_await asio::async_write(*socket, asio::buffer(*bytes),
                             asio::redirect_error(asio::use_awaitable, ignored));
}

TEST_F(ConnectionTest, LineOverTheLimitEndsTheConnection) {
#ifdef _WIN32
  GTEST_SKIP() << "under Wine the client's one 64 MiB write ends as end of stream before the limit "
                  "is seen; not yet explained";
#endif
  auto session = Open();
  auto client = std::make_shared<tcp::socket>(std::move(session->client->socket()));
  asio::co_spawn(io_, writeAll(client, std::make_shared<std::string>(kMaxLineLength + 1, 'A')),
                 asio::detached);
  async::RunForTest(io_, expectEnd(session.get()), std::chrono::seconds(120));
  EXPECT_TRUE(session->record->received.empty());
  ExpectInOrder({"[WARN] Line too long, closing connection " + session->Fields("read pump") +
                 " limit=67108864 module=\"IPC server connection\"\n"});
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
