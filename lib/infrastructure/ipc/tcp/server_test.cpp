#include "lib/infrastructure/ipc/tcp/server.h"

#include <algorithm>

#include <gmock/gmock.h>

#include "lib/infrastructure/ipc/ipc_testing.h"

namespace sb::ipc::tcp {
namespace {

using asio::awaitable;
using asio::ip::make_address;
using asio::ip::tcp;
using ::testing::HasSubstr;

bool hasIPv6Loopback(asio::io_context& io) {
  std::error_code error;
  tcp::acceptor probe(io);
  probe.open(tcp::v6(), error);
  if (!error) probe.bind({make_address("::1"), 0}, error);
  return !error;
}

class ServerTest : public IpcTest {
 protected:
  std::shared_ptr<Server> MakeServer(const std::string& host, std::uint64_t port) {
    return NewServer(hub_, FakeBrokerFactory(lifecycle_, record_), host, port, lifecycle_);
  }

  std::shared_ptr<Hub> hub_ = NewHub(lifecycle_);
};

TEST_F(ServerTest, ListenFailureIsReportedOnTheLifecycleAndEndsTheRun) {
  tcp::acceptor busy(io_, {make_address("127.0.0.1"), 0});
  struct Case {
    std::uint64_t port;
    std::string error;
  };
  const Case cases[] = {
      {busy.local_endpoint().port(), asio::error_code(asio::error::address_in_use).message()},
      {65536, "invalid port"},
      {std::uint64_t{1} << 32, "invalid port"},
  };
  for (const Case& c : cases) {
    auto server = MakeServer("127.0.0.1", c.port);
    Run([](std::shared_ptr<Server> server, std::shared_ptr<execution::Lifecycle> lifecycle,
           std::string expected) -> awaitable<void> {
      auto errors = co_await lifecycle->Error()->Subscribe();
      server->Start();
      const std::optional<Error> error = co_await errors.Queue().Receive();
      EXPECT_THAT(std::string(error.value_or(Error()).Text()), HasSubstr(expected));
      co_await errors.Unsubscribe();
    }(server, lifecycle_, c.error));
    const std::string fields = "addr=127.0.0.1:" + std::to_string(c.port) + " module=tcp_server";
    ExpectInOrder({"[INFO] Listening " + fields + "\n", "[ERROR] Error listening on server error=",
                   "[INFO] socket server already closed " + fields + "\n",
                   "[TRACE] App flow stopped " + fields + "\n"});
  }
}

TEST_F(ServerTest, ClientThatLeavesIsUnregisteredAndClosed) {
  const std::uint16_t port = FreePort(io_);
  auto server = MakeServer("127.0.0.1", port);
  std::string address;
  Run([](std::shared_ptr<Hub> hub, std::shared_ptr<Server> server, tcp::endpoint endpoint,
         std::function<bool()> clientClosed, std::string* address) -> awaitable<void> {
    hub->Start();
    server->Start();
    auto client = co_await ConnectClient(endpoint);
    *address = client->Address();
    client.reset();
    EXPECT_TRUE(co_await Eventually(clientClosed));
    co_await StopFlow(server);
    co_await StopFlow(hub);
  }(hub_, server, {make_address("127.0.0.1"), port}, Logged("Client closed"), &address));
  const std::string fields = " addr=" + address + " module=\"IPC server connection\"\n";
  for (const char* pump : {"[DEBUG] Write pump done", "[DEBUG] Read pump done"}) {
    ExpectInOrder({pump + fields, "[DEBUG] Unregistering client" + fields,
                   "[DEBUG] Client unregistered. Closing client" + fields, "[DEBUG] Client closed" + fields});
  }
  EXPECT_EQ(record_->runsEnded, 1);
}

TEST_F(ServerTest, StoppedServerLeavesItsClientsToTheHub) {
  const std::uint16_t port = FreePort(io_);
  auto server = MakeServer("127.0.0.1", port);
  Run([](std::shared_ptr<Hub> hub, std::shared_ptr<Server> server,
         tcp::endpoint endpoint) -> awaitable<void> {
    hub->Start();
    server->Start();
    auto client = co_await ConnectClient(endpoint);
    co_await ExpectGreeting(client.get());
    co_await StopFlow(server);
    co_await execution::Settle();
    co_await ExpectPong(client.get());

    tcp::socket late(co_await asio::this_coro::executor);
    std::error_code refused;
    co_await late.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, refused));
    EXPECT_EQ(refused, asio::error::connection_refused);

    co_await StopFlow(hub);
    EXPECT_EQ(co_await client->ReadLine(), std::nullopt);
  }(hub_, server, {make_address("127.0.0.1"), port}));
  const std::string fields = " addr=127.0.0.1:" + std::to_string(port) + " module=tcp_server\n";
  ExpectInOrder({"[INFO] Stopping socket server" + fields, "[WARN] Stopped accepting connections" + fields,
                 "[DEBUG] Stopping hub", "[DEBUG] Client closed"});
  EXPECT_EQ(record_->runsEnded, 1);
}

TEST_F(ServerTest, ClientsClosedByAStoppedHubAreReleasedWithIt) {
  const std::uint16_t port = FreePort(io_);
  auto hub = NewHub(lifecycle_);
  auto server = NewServer(hub, FakeBrokerFactory(lifecycle_, record_), "127.0.0.1", port, lifecycle_);
  Run([](std::shared_ptr<Hub> hub, std::shared_ptr<Server> server,
         tcp::endpoint endpoint) -> awaitable<void> {
    hub->Start();
    server->Start();
    auto client = co_await ConnectClient(endpoint);
    co_await ExpectGreeting(client.get());
    co_await StopFlow(server);
    co_await StopFlow(hub);
    EXPECT_EQ(co_await client->ReadLine(), std::nullopt);
  }(hub, server, {make_address("127.0.0.1"), port}));
  hub.reset();
  server.reset();
  Run(execution::Settle());
  EXPECT_EQ(record_->live, 0);
}

TEST_F(ServerTest, EmptyHostListensOnEveryInterface) {
  const std::uint16_t port = FreePort(io_);
  auto server = MakeServer("", port);
  std::vector<std::string> hosts = {"127.0.0.1"};
  if (hasIPv6Loopback(io_)) hosts.push_back("::1");
  Run([](std::shared_ptr<Hub> hub, std::shared_ptr<Server> server, std::uint16_t port,
         std::vector<std::string> hosts) -> awaitable<void> {
    hub->Start();
    server->Start();
    for (const std::string& host : hosts) {
      const tcp::endpoint endpoint(make_address(host), port);
      auto client = co_await ConnectClient(endpoint);
      co_await ExpectGreeting(client.get());
      co_await ExpectPong(client.get());
    }
    co_await StopFlow(server);
    co_await StopFlow(hub);
  }(hub_, server, port, hosts));
  const std::string fields = " addr=:" + std::to_string(port) + " module=tcp_server\n";
  ExpectInOrder({"[INFO] Listening" + fields, "[INFO] Stopping socket server" + fields});
  EXPECT_EQ(record_->starts, static_cast<int>(hosts.size()));
}

// The client resets before the server has taken its socket from the listener,
// so only the accept itself still knows the client's address.
TEST_F(ServerTest, ClientThatResetsAtOnceIsNamedInEveryEvent) {
  const std::uint16_t port = FreePort(io_);
  auto server = MakeServer("127.0.0.1", port);
  std::string address;
  Run([](std::shared_ptr<Hub> hub, std::shared_ptr<Server> server, tcp::endpoint endpoint,
         std::function<bool()> clientClosed, std::string* address) -> awaitable<void> {
    hub->Start();
    server->Start();
    auto probe = co_await ConnectClient(endpoint);
    co_await ExpectGreeting(probe.get());
    tcp::socket client(co_await asio::this_coro::executor);
    client.connect(endpoint);
    *address = "127.0.0.1:" + std::to_string(client.local_endpoint().port());
    client.set_option(asio::socket_base::linger(true, 0));
    client.close();
    EXPECT_TRUE(co_await Eventually(clientClosed));
    co_await StopFlow(server);
    co_await StopFlow(hub);
  }(hub_, server, {make_address("127.0.0.1"), port}, Logged("Client closed", 1), &address));
  const std::string fields = " addr=" + address + " module=\"IPC server connection\"\n";
  ExpectInOrder({"[DEBUG] Unregistering client" + fields, "[DEBUG] Client closed" + fields});
  EXPECT_EQ(Count("addr= "), 0u);
  EXPECT_EQ(Count("addr=\n"), 0u);
}

// Many short clients: every connection, payload broker and broker is let go
// once its client has left, while the server goes on.
TEST_F(ServerTest, ServedConnectionsLeaveNothingBehind) {
  constexpr int kClients = 2000;
  const std::uint16_t port = FreePort(io_);
  auto server = MakeServer("127.0.0.1", port);
  async::RunForTest(
      io_,
      [](std::shared_ptr<Hub> hub, std::shared_ptr<Server> server, tcp::endpoint endpoint,
         BrokerRecord* record) -> awaitable<void> {
        hub->Start();
        server->Start();
        for (int i = 0; i < kClients; ++i) {
          auto client = co_await ConnectClient(endpoint);
          co_await ExpectGreeting(client.get());
          co_await ExpectPong(client.get());
        }
        const auto allReleased = [record] { return record->live == 0; };
        EXPECT_TRUE(co_await Eventually(allReleased));
        co_await StopFlow(server);
        co_await StopFlow(hub);
      }(hub_, server, {make_address("127.0.0.1"), port}, record_.get()),
      std::chrono::seconds(240));
  EXPECT_EQ(record_->starts, kClients);
  EXPECT_EQ(record_->runsEnded, kClients);
  EXPECT_TRUE(std::all_of(record_->writers.begin(), record_->writers.end(),
                          [](const std::weak_ptr<Writer>& writer) { return writer.expired(); }));
}

}  // namespace
}  // namespace sb::ipc::tcp
