#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "lib/infrastructure/ipc/hub.h"
#include "lib/infrastructure/ipc/ipc_testing.h"
#include "lib/infrastructure/ipc/tcp/server.h"
#include "lib/infrastructure/logging/console_testing.h"
#include "tests/out_of_memory/failing_allocations.h"

namespace sb::ipc::tcp {
namespace {

using asio::awaitable;
using std::chrono::seconds;
using testing::FailAllocation;
using testing::ForEachFailingAllocation;

// A client on a thread of its own, so that none of its allocations fails:
// it connects, reads the greeting, has a payload echoed if it has one,
// pings and leaves, unless the service lets it go first or has not
// answered within a bound.
class LeavingClient {
 public:
  explicit LeavingClient(std::uint16_t port, std::optional<Payload> echoed = std::nullopt)
      : echoed_(std::move(echoed)), thread_([this, port] {
          asio::co_spawn(io_, visit(port), asio::detached);
          io_.run_for(seconds(2));
          done_ = true;
        }) {}
  ~LeavingClient() { thread_.join(); }

  bool Done() const { return done_; }
  bool Answered() const { return answered_; }

 private:
  awaitable<void> visit(std::uint16_t port) {
    asio::ip::tcp::socket socket(io_);
    std::error_code error;
    co_await socket.async_connect(Loopback(port), asio::redirect_error(asio::use_awaitable, error));
    if (!error) {
      TestLineClient client(std::move(socket));
      if (co_await client.ReadLine() && co_await echo(client) && !co_await client.Send(Payload{CommandPing})) {
        answered_ = (co_await client.ReadLine()).has_value();
      }
    }
    io_.stop();
  }

  awaitable<bool> echo(TestLineClient& client) {
    if (!echoed_) co_return true;
    co_return !co_await client.Send(*echoed_) && (co_await client.ReadLine()).has_value();
  }

  const std::optional<Payload> echoed_;
  asio::io_context io_;
  std::atomic<bool> done_ = false;
  std::atomic<bool> answered_ = false;
  std::thread thread_;
};

// The service's side: a hub and a server of fake brokers on a free port,
// logging as the service does by default.
class Served {
 public:
  Served() {
    async::RunForTest(io_, [](Served* self) -> awaitable<void> {
      self->errors_.emplace(co_await self->lifecycle_->Error()->Subscribe());
    }(this));
    hub_->Start();
    server_->Start();
    async::RunReadyTasks(io_);
  }
  ~Served() {
    lifecycle_->CancelContext()();
    async::RunReadyTasks(io_);
  }

  std::uint16_t Port() const { return port_; }
  std::string Log() const {
    std::string all;
    for (const auto& line : console_.lines()) all += line;
    return all;
  }
  // Connections whose broker has not been let go.
  int Live() const { return record_->live; }
  // Whether a failure reached the lifecycle, which would end the service's
  // batch and with it every client.
  bool FailureReported() {
    std::optional<Error> error;
    return errors_->Queue().TryReceive(error) != async::TryResult::kWouldBlock;
  }

  // Runs the service until `done` holds; false if it still does not after
  // the bound, which only a connection that is never let go reaches.
  bool RunUntil(const std::function<bool()>& done, seconds bound = seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    io_.restart();
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      io_.run_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  void Stop() {
    async::RunForTest(io_, [](std::shared_ptr<Server> server, std::shared_ptr<Hub> hub) -> awaitable<void> {
      co_await StopFlow(server);
      co_await StopFlow(hub);
    }(server_, hub_));
  }

 private:
  logging::CapturedConsole console_;
  // Before anything that logs is made: a logger keeps the settings it was made with.
  const bool configured_ = [this] {
    logging::Configure(0, console_.Options());
    return true;
  }();
  asio::io_context io_;
  std::shared_ptr<execution::Lifecycle> lifecycle_ = execution::NewLifecycle(io_.get_executor());
  std::shared_ptr<BrokerRecord> record_ = std::make_shared<BrokerRecord>();
  std::optional<async::Subscription<Error>> errors_;
  const std::uint16_t port_ = FreePort(io_);
  std::shared_ptr<Hub> hub_ = NewHub(lifecycle_);
  std::shared_ptr<Server> server_ =
      NewServer(hub_, FakeBrokerFactory(lifecycle_, record_), "127.0.0.1", port_, lifecycle_);
};

void visitWithEachAllocationFailing(const std::optional<Payload>& echoed);

// Whichever allocation of a client's visit fails, the service lets that
// connection go once the client has left, and serves the next client as if
// nothing had happened. The visit pings, or also has a payload echoed that
// is too long to be held back with the replies, so that it waits for the
// write pump.
TEST(ConnectionOutOfMemoryTest, AConnectionThatRunsOutOfMemoryEndsAloneAndTheServiceGoesOn) {
  const std::optional<Payload> visits[] = {
      std::nullopt,
      Payload{kEchoCommand, Data{{"text", std::string(100 << 10, 'x')}}},
  };
  for (const std::optional<Payload>& echoed : visits) visitWithEachAllocationFailing(echoed);
}

void visitWithEachAllocationFailing(const std::optional<Payload>& echoed) {
  ForEachFailingAllocation([&echoed](std::size_t n) {
    Served served;
    std::optional<LeavingClient> first(std::in_place, served.Port(), echoed);
    FailAllocation(n);
    served.RunUntil([&] { return first->Done(); });
    first.reset();  // its socket closes, if the service has not closed it
    const bool letGo = served.RunUntil([&] { return served.Live() == 0; });
    testing::StopFailing();
    EXPECT_TRUE(letGo) << "with allocation " << n << " failing, the connection was never let go\n" << served.Log();
    EXPECT_FALSE(served.FailureReported()) << "with allocation " << n << " failing, the service's batch was told\n"
                                           << served.Log();

    std::optional<LeavingClient> next(std::in_place, served.Port());
    served.RunUntil([&] { return next->Done(); });
    EXPECT_TRUE(next->Answered()) << "with allocation " << n << " failing, the next client was not served";
    next.reset();
    served.Stop();
  });
}

}  // namespace
}  // namespace sb::ipc::tcp
