#include "service/service.h"

#include <chrono>
#include <string>
#include <vector>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>

#include "lib/infrastructure/ipc/ipc_testing.h"

namespace sb::service {
namespace {

using asio::awaitable;
using asio::ip::tcp;

class ServiceTest : public ipc::IpcTest {};

TEST_F(ServiceTest, PortInUseIsRetriedUntilTheServiceStops) {
  tcp::acceptor busy(io_, {tcp::v4(), 0});
  auto service = NewService(busy.local_endpoint().port(), lifecycle_);
  // The comm batch's own report of the server's error.
  const std::string failed = ":" + std::to_string(busy.local_endpoint().port()) +
                             ": " + asio::error_code(asio::error::address_in_use).message() +
                             "\" component=comm module=service\n";
  const auto retried = Logged(failed, 2);
  const auto serviceEnded = Logged("[TRACE] App flow stopped module=service\n");
  Run([&]() -> awaitable<void> {
    auto rootErrors = co_await lifecycle_->Error()->Subscribe();
    service->Start();
    EXPECT_TRUE(co_await ipc::Eventually(retried));
    EXPECT_FALSE(serviceEnded());
    co_await ipc::StopFlow(service);
    EXPECT_TRUE(serviceEnded());
    std::optional<Error> error;
    EXPECT_EQ(rootErrors.Queue().TryReceive(error), async::TryResult::kWouldBlock);
    co_await rootErrors.Unsubscribe();
  }());
  EXPECT_GE(Count("[ERROR] Error listening on server error="), 2u);

  // The retry strategy has ended: nothing listens any more.
  const std::size_t attempts = Count("Error listening on server");
  RunReadyTasks();
  EXPECT_EQ(Count("Error listening on server"), attempts);
}

// Without pauses a held port is tried thousands of times a second.
TEST_F(ServiceTest, HeldPortIsRetriedWithPausesAndServedOnceFree) {
  auto busy = std::make_shared<tcp::acceptor>(io_, tcp::endpoint{tcp::v4(), 0});
  const std::uint16_t port = busy->local_endpoint().port();
  auto service = NewService(port, lifecycle_);
  const auto failures = [this] { return Count("Error listening on server"); };
  Run([&]() -> awaitable<void> {
    service->Start();
    EXPECT_TRUE(co_await ipc::Eventually([&failures] { return failures() >= 4; }));
    // The span over which the failures are counted, not a wait for an event.
    asio::steady_timer span(co_await asio::this_coro::executor, std::chrono::milliseconds(300));
    co_await span.async_wait(asio::use_awaitable);
    EXPECT_LT(failures(), 30u);
    busy->close();
    auto client = co_await ipc::ConnectClient(ipc::Loopback(port));
    if (client) co_await ipc::ExpectGreeting(client.get(), "Switchboard");
    co_await ipc::StopFlow(service);
  }());
}

TEST_F(ServiceTest, ClientIsGreetedAndServedByTheServiceBroker) {
  const std::uint16_t port = ipc::FreePort(io_);
  auto service = NewService(port, lifecycle_);
  std::string address;
  Run([&]() -> awaitable<void> {
    service->Start();
    auto client = co_await ipc::ConnectClient(ipc::Loopback(port));
    address = client->Address();
    co_await ipc::ExpectGreeting(client.get(), "Switchboard");

    const ipc::Payload hello{ipc::CommandHandshake, ipc::Data{{"name", "Client"}}};
    co_await client->Send(hello);
    const ipc::Payload unknown{7};
    co_await client->Send(unknown);
    co_await ipc::ExpectPong(client.get());

    co_await ipc::StopFlow(service);
    EXPECT_EQ(co_await client->ReadLine(), std::nullopt);
  }());
  const std::string addr = "addr=" + address + " ";
  ExpectInOrder({"[INFO] Handshake received " + addr +
                     "interface={\"name\":\"Client\"} module=ipc_data_broker name=Switchboard\n",
                 "[WARN] Unknown command " + addr + "command=7 module=ipc_data_broker name=Client\n",
                 "[TRACE] Stopping app flow " + addr + "module=ipc_data_broker name=Client\n",
                 "[TRACE] App flow stopped " + addr + "module=ipc_data_broker name=Client\n"});
}

// A service built on these libraries brings its own brokers: each client is
// greeted by one of them and its payloads reach that broker.
TEST_F(ServiceTest, EveryClientIsServedByABrokerOfTheGivenFactory) {
  const std::uint16_t port = ipc::FreePort(io_);
  auto record = std::make_shared<ipc::BrokerRecord>();
  const ipc::Payload introduction{1000, ipc::Data{{"commands", "echo"}}};
  record->handshakes = {introduction};
  auto service = NewService(port, lifecycle_, ipc::FakeBrokerFactory(lifecycle_, record));
  Run([&]() -> awaitable<void> {
    service->Start();
    for (const ipc::Command command : {7, 1000}) {
      auto client = co_await ipc::ConnectClient(ipc::Loopback(port));
      co_await ipc::ExpectGreeting(client.get());
      EXPECT_EQ(co_await client->ReadPayload(), introduction);
      co_await client->Send(ipc::Payload{command});
      co_await ipc::ExpectPong(client.get());
    }
    co_await ipc::StopFlow(service);
  }());
  EXPECT_EQ(record->writers.size(), 2u);
  EXPECT_EQ(record->received, (std::vector<ipc::Payload>{ipc::Payload{7}, ipc::Payload{1000}}));
}

// One connect, without the retries of ConnectClient: whether the service
// can be reached there at all.
awaitable<bool> Reachable(const tcp::endpoint& endpoint) {
  tcp::socket socket(co_await asio::this_coro::executor);
  std::error_code error;
  co_await socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, error));
  co_return !error;
}

// A service told to listen on one loopback address serves there, and is
// not reached through the other.
TEST_F(ServiceTest, ListensOnTheGivenHostOnly) {
  struct Case {
    std::string host;
    asio::ip::address served;
    asio::ip::address unserved;
  };
  const std::vector<Case> cases{{"127.0.0.1", asio::ip::address_v4::loopback(), asio::ip::address_v6::loopback()},
                                {"::1", asio::ip::address_v6::loopback(), asio::ip::address_v4::loopback()}};
  for (const Case& c : cases) {
    const std::uint16_t port = ipc::FreePort(io_);
    auto service = NewService(ServiceOptions{.port = port, .host = c.host}, lifecycle_,
                              ipc::FakeBrokerFactory(lifecycle_, record_), ipc::NewDirectory());
    Run([&]() -> awaitable<void> {
      service->Start();
      auto client = co_await ipc::ConnectClient({c.served, port});
      if (client) co_await ipc::ExpectGreeting(client.get());
      EXPECT_FALSE(co_await Reachable({c.unserved, port})) << c.host;
      co_await ipc::StopFlow(service);
    }());
  }
}

// A client named "Reader" asks for many posts at once and reads none of
// them until it has asked: over a small slow-reader bound its connection
// ends, warned under its own name; under the default bound it gets them all.
TEST_F(ServiceTest, SlowReaderBoundIsTheServices) {
  constexpr int kPosts = 64;
  const ipc::Payload post{7, ipc::Data{{"blob", std::string(1024, 'p')}}};
  record_->onReceived = [this, &post](const ipc::Payload& payload) {
    if (payload.command != 1000) return;
    auto writer = record_->writers.back().lock();
    for (int i = 0; i < kPosts; ++i) writer->PostPayloadToClient(post);
  };
  struct Case {
    std::size_t most_unsent;
    bool cut;
  };
  // The client that is not cut comes first: the log is counted over both.
  for (const Case c : {Case{ipc::kMostUnsent, false}, Case{16 << 10, true}}) {
    const std::uint16_t port = ipc::FreePort(io_);
    auto service = NewService(ServiceOptions{.port = port, .most_unsent = c.most_unsent}, lifecycle_,
                              ipc::FakeBrokerFactory(lifecycle_, record_), ipc::NewDirectory());
    int received = 0;
    std::string address;
    Run([&]() -> awaitable<void> {
      service->Start();
      auto client = co_await ipc::ConnectClient(ipc::Loopback(port));
      address = client->Address();
      co_await ipc::ExpectGreeting(client.get());
      co_await client->Send(ipc::Payload{ipc::CommandHandshake, ipc::Data{{"name", "Reader"}}});
      co_await client->Send(ipc::Payload{1000});
      for (; received < kPosts; ++received) {
        if (co_await client->ReadPayload() != post) break;
      }
      co_await ipc::StopFlow(service);
    }());
    EXPECT_EQ(received < kPosts, c.cut) << received;
    EXPECT_EQ(Count("[WARN] Slow reader, closing connection addr=" + address), c.cut ? 1u : 0u);
    // Only the warning names the client by the name it gave after it connected.
    EXPECT_EQ(Count("module=ipc_client name=Reader\n"), c.cut ? 1u : 0u);
  }
}

// A line that a small budget cannot hold ends its connection, where the
// default budget would take it.
TEST_F(ServiceTest, MemoryBudgetIsTheServices) {
  const std::uint16_t port = ipc::FreePort(io_);
  auto service = NewService(ServiceOptions{.port = port, .memory_budget = 256 << 10}, lifecycle_,
                            ipc::FakeBrokerFactory(lifecycle_, record_), ipc::NewDirectory());
  Run([&]() -> awaitable<void> {
    service->Start();
    auto client = co_await ipc::ConnectClient(ipc::Loopback(port));
    co_await ipc::ExpectGreeting(client.get());
    co_await client->Write(std::string(1 << 20, 'A'));
    const bool evicted = co_await ipc::Eventually(Logged("[WARN] Unfinished lines over budget, closing connection"));
    EXPECT_TRUE(evicted);
    const std::optional<std::string> after = evicted ? co_await client->ReadLine() : std::nullopt;
    EXPECT_EQ(after, std::nullopt);
    co_await ipc::StopFlow(service);
  }());
}

}  // namespace
}  // namespace sb::service
