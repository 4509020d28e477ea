/*
 * Runs the server against real loopback sockets and checks what its clients see, what it logs and
 * what it lets go of. Each test gives its scenario to the event loop as one coroutine, and reads
 * the log and the counters in record_ after that coroutine has ended. Stopping is asynchronous, so
 * the scenarios wait for a log line or a counter before they take the next step. Where both are
 * stopped, the server goes before the hub, because it is the hub that closes the clients.
 */
#include "lib/infrastructure/ipc/tcp/server.h"

#include <algorithm>

#include <gmock/gmock.h>

#include "lib/infrastructure/ipc/tcp/tcp_testing.h"

namespace sb::ipc::tcp {
namespace {

using asio::awaitable;
using asio::ip::make_address;
using asio::ip::tcp;
using ::testing::HasSubstr;

// Binding matters as well as opening: a system may offer IPv6 sockets and yet have no ::1 address.
// Port 0 lets the system choose, so a port in use cannot be mistaken for missing IPv6.
bool hasIPv6Loopback(asio::io_context& io) {
  std::error_code error;
  tcp::acceptor probe(io);
  probe.open(tcp::v6(), error);
  if (!error) probe.bind({make_address("::1"), 0}, error);
  return !error;
}

TEST_F(ServerTest, ListenFailureIsReportedOnTheLifecycleAndEndsTheRun) {
  // Listens for the whole test, so the first case finds its port taken.
  tcp::acceptor busy(io_, {make_address("127.0.0.1"), 0});
  struct Case {
    std::uint64_t port;
    std::string error;
  };
  // Both invalid ports become 0 when cut to 16 bits, and 0 would listen on a port of the system's
  // choice instead of failing.
  const Case cases[] = {
      {busy.local_endpoint().port(), asio::error_code(asio::error::address_in_use).message()},
      {65536, "invalid port"},
      {std::uint64_t{1} << 32, "invalid port"},
  };
  for (const Case& c : cases) {
    auto server = MakeServer("127.0.0.1", c.port);
    Run([&]() -> awaitable<void> {
      // Subscribed before the start, so that the error cannot come while nobody is listening for
      // it.
      auto errors = co_await lifecycle_->Error()->Subscribe();
      server->Start();
      const std::optional<Error> error = co_await errors.Queue().Receive();
      EXPECT_THAT(std::string(error.value_or(Error()).Text()), HasSubstr(c.error));
      co_await errors.Unsubscribe();
    }());
    const std::string fields = "addr=" + LoopbackAddress(c.port) + " module=tcp_server";
    ExpectInOrder({"[INFO] Listening " + fields + "\n", "[ERROR] Error listening on server error=",
                   "[INFO] socket server already closed " + fields + "\n",
                   "[TRACE] App flow stopped " + fields + "\n"});
  }
}

TEST_F(ServerTest, ClientThatLeavesIsUnregisteredAndClosed) {
  std::string address;
  Run([&]() -> awaitable<void> {
    auto client = co_await StartAndConnect(Loopback(port_));
    // Taken while the client still exists; its log lines are looked up by this address later.
    address = client->Address();
    client.reset();
    // Waiting here shows that the client's leaving closed the connection, and not the stop of the
    // hub that follows.
    EXPECT_TRUE(co_await Eventually(Logged("Client closed")));
    co_await StopServing();
  }());
  const std::string fields = " addr=" + address + " module=\"IPC server connection\"\n";
  // The two pumps may end in either order, so each is checked on its own against the steps that
  // follow.
  for (const char* pump : {"[DEBUG] Write pump done", "[DEBUG] Read pump done"}) {
    ExpectInOrder({pump + fields, "[DEBUG] Unregistering client" + fields,
                   "[DEBUG] Client unregistered. Closing client" + fields, "[DEBUG] Client closed" + fields});
  }
  EXPECT_EQ(record_->runsEnded, 1);
}

TEST_F(ServerTest, StoppedServerLeavesItsClientsToTheHub) {
  Run([&]() -> awaitable<void> {
    auto client = co_await StartAndConnect(Loopback(port_));
    co_await ExpectGreeting(client.get());
    co_await StopFlow(server_);
    // Connecting before this line is logged could still reach the open listener.
    EXPECT_TRUE(co_await Eventually(Logged("Stopped accepting connections")));
    co_await ExpectPong(client.get());

    tcp::socket late(co_await asio::this_coro::executor);
    std::error_code refused;
    // The refusal is the expected result, so it is taken as a value; without redirect_error it
    // would be thrown.
    co_await late.async_connect(Loopback(port_), asio::redirect_error(asio::use_awaitable, refused));
    EXPECT_EQ(refused, asio::error::connection_refused);

    co_await StopFlow(hub_);
    EXPECT_EQ(co_await client->ReadLine(), std::nullopt);
  }());
  const std::string fields = " addr=" + LoopbackAddress(port_) + " module=tcp_server\n";
  ExpectInOrder({"[INFO] Stopping socket server" + fields, "[WARN] Stopped accepting connections" + fields,
                 "[DEBUG] Stopping hub", "[DEBUG] Client closed"});
  EXPECT_EQ(record_->runsEnded, 1);
}

TEST_F(ServerTest, ClientsClosedByAStoppedHubAreReleasedWithIt) {
  Run([&]() -> awaitable<void> {
    auto client = co_await StartAndConnect(Loopback(port_));
    co_await ExpectGreeting(client.get());
    co_await StopServing();
    EXPECT_EQ(co_await client->ReadLine(), std::nullopt);
  }());
  // With the test's own references gone, whatever is still live would be held by a leftover task
  // or a cycle. The ready tasks run first, as they may hold the last references.
  hub_.reset();
  server_.reset();
  RunReadyTasks();
  EXPECT_EQ(record_->live, 0);
}

TEST_F(ServerTest, EmptyHostListensOnEveryInterface) {
  server_ = MakeServer("", port_);
  std::vector<std::string> hosts = {"127.0.0.1"};
  // A machine without IPv6 checks the IPv4 half only.
  if (hasIPv6Loopback(io_)) hosts.push_back("::1");
  Run([&]() -> awaitable<void> {
    hub_->Start();
    server_->Start();
    for (const std::string& host : hosts) {
      auto client = co_await ConnectClient({make_address(host), port_});
      co_await ExpectGreeting(client.get());
      co_await ExpectPong(client.get());
    }
    co_await StopServing();
  }());
  // An empty host leaves nothing before the colon: port 5000 is logged as addr=:5000.
  const std::string fields = " addr=:" + std::to_string(port_) + " module=tcp_server\n";
  ExpectInOrder({"[INFO] Listening" + fields, "[INFO] Stopping socket server" + fields});
  EXPECT_EQ(record_->starts, static_cast<int>(hosts.size()));
}

// The client resets before the server has taken its socket from the listener,
// so only the accept itself still knows the client's address.
TEST_F(ServerTest, ClientThatResetsAtOnceIsNamedInEveryEvent) {
  std::string address;
  Run([&]() -> awaitable<void> {
    // The blocking connect below does not wait for a listener, so this client first proves that
    // the server is accepting.
    auto probe = co_await StartAndConnect(Loopback(port_));
    co_await ExpectGreeting(probe.get());
    tcp::socket client(co_await asio::this_coro::executor);
    // There is no co_await from here to the close, so no other coroutine of this thread can accept
    // the socket in between; the system completes the handshake without it.
    client.connect(Loopback(port_));
    address = LoopbackAddress(client.local_endpoint().port());
    // Lingering for zero seconds makes close send a reset instead of an orderly end.
    client.set_option(asio::socket_base::linger(true, 0));
    client.close();
    EXPECT_TRUE(co_await Eventually(Logged("Client closed", 1)));
    co_await StopServing();
  }());
  const std::string fields = " addr=" + address + " module=\"IPC server connection\"\n";
  ExpectInOrder({"[DEBUG] Unregistering client" + fields, "[DEBUG] Client closed" + fields});
  // An empty address would show up in one of two forms: before another field, or at the end of the
  // line.
  EXPECT_EQ(Count("addr= "), 0u);
  EXPECT_EQ(Count("addr=\n"), 0u);
}

// Many short clients: every connection, payload broker and broker is let go
// once its client has left, while the server goes on.
TEST_F(ServerTest, ServedConnectionsLeaveNothingBehind) {
  constexpr int kClients = 2000;
  async::RunForTest(
      io_,
      [&]() -> awaitable<void> {
        hub_->Start();
        server_->Start();
        for (int i = 0; i < kClients; ++i) {
          auto client = co_await ConnectClient(Loopback(port_));
          co_await ExpectGreeting(client.get());
          co_await ExpectPong(client.get());
        }
        const auto allReleased = [this] { return record_->live == 0; };
        // Checked while the server still runs, so that its stop cannot be what released them.
        EXPECT_TRUE(co_await Eventually(allReleased));
        co_await StopServing();
      }(),
      std::chrono::seconds(240));
  EXPECT_EQ(record_->starts, kClients);
  EXPECT_EQ(record_->runsEnded, kClients);
  // The record holds weak pointers, which show whether a writer is gone without keeping it alive.
  EXPECT_TRUE(std::all_of(record_->writers.begin(), record_->writers.end(),
                          [](const std::weak_ptr<Writer>& writer) { return writer.expired(); }));
}

}  // namespace
}  // namespace sb::ipc::tcp
