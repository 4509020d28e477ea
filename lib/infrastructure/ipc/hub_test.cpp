/*
 * Drives the hub through Start, Register, Unregister and Stop with fake connections that count
 * their closes, so a lost close and a repeated one both show. Register is awaited and orders the
 * test after the hub's taking of the connection. Unregister returns at once, so its effect is
 * awaited with Eventually or by letting Run finish. Counts are compared again after a stop,
 * because stopping closes whatever is still in the set.
 */
#include "lib/infrastructure/ipc/hub.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "lib/infrastructure/ipc/ipc_testing.h"

namespace sb::ipc {
namespace {

using asio::awaitable;

// Counts the close signals it gets; with a gate, Close returns only once the gate is closed.
class CountingConnection final : public Connection {
 public:
  int closes = 0;
  std::shared_ptr<async::Chan<async::Unit>> gate;

  awaitable<void> Close() override {
    // Counted before the wait, so a test can see that the hub has entered Close while the gate
    // still holds it there.
    ++closes;
    if (gate) co_await gate->Receive();
  }
  // The hub calls nothing but Close on a connection, so this null and the empty bodies below are
  // never reached from it.
  std::shared_ptr<async::ChannelSink<bool>> Closed() override { return nullptr; }
  logging::Logger Logger() override { return {}; }
  awaitable<void> ReadPump() override { co_return; }
  awaitable<void> WritePump() override { co_return; }
  awaitable<void> Release() override { co_return; }
  void Abandon() override {}
};

using Connections = std::vector<std::shared_ptr<CountingConnection>>;

Connections makeConnections(int count) {
  Connections connections;
  for (int i = 0; i < count; ++i) connections.push_back(std::make_shared<CountingConnection>());
  return connections;
}

// Counts keep the order of the connections: {1, 0} means the first was closed once and the second
// not at all.
std::vector<int> closes(const Connections& connections) {
  std::vector<int> counts;
  for (const auto& connection : connections) counts.push_back(connection->closes);
  return counts;
}

// Both pointers are taken by value and live in the coroutine's frame, as it is spawned detached;
// `done` is not owned and must outlive it.
awaitable<void> registerAndMark(std::shared_ptr<Hub> hub, std::shared_ptr<Connection> connection,
                                bool* done) {
  co_await hub->Register(std::move(connection));
  *done = true;
}

class HubTest : public execution::ExecutionTest {
 protected:
  std::shared_ptr<Hub> hub_ = NewHub(execution::NewLifecycle(io_.get_executor()));
};

TEST_F(HubTest, ConnectionRegisteredTwiceIsClosedOnceByItsUnregistration) {
  auto connections = makeConnections(1);
  Run([&]() -> awaitable<void> {
    hub_->Start();
    co_await hub_->Register(connections[0]);
    // The set already holds this pointer, so the second insert changes nothing and one erase
    // removes it.
    co_await hub_->Register(connections[0]);
    hub_->Unregister(connections[0]);
    EXPECT_TRUE(co_await Eventually([&] { return connections[0]->closes > 0; }));
  }());
  EXPECT_EQ(closes(connections), std::vector<int>{1});
  Run([&]() -> awaitable<void> {
    // Erase now finds nothing, which skips the Close, and the stop finds an empty set.
    hub_->Unregister(connections[0]);
    co_await StopFlow(hub_);
  }());
  EXPECT_EQ(closes(connections), std::vector<int>{1});
}

TEST_F(HubTest, UnregisteringAnUnknownConnectionClosesNothing) {
  auto connections = makeConnections(2);
  Run([&]() -> awaitable<void> {
    hub_->Start();
    co_await hub_->Register(connections[0]);
    hub_->Unregister(connections[1]);
  }());
  // Run has let the hub take the unregistration.
  EXPECT_EQ(closes(connections), (std::vector<int>{0, 0}));
  // The stop still closes the first connection, which shows that the stranger's unregistration
  // left the set alone.
  Run(StopFlow(hub_));
  EXPECT_EQ(closes(connections), (std::vector<int>{1, 0}));
}

TEST_F(HubTest, StopClosesEveryRegisteredConnectionOnceAndEmptiesTheSet) {
  auto connections = makeConnections(3);
  auto later = std::make_shared<CountingConnection>();
  Run([&]() -> awaitable<void> {
    hub_->Start();
    for (const auto& connection : connections) co_await hub_->Register(connection);
    co_await StopFlow(hub_);
    EXPECT_EQ(closes(connections), (std::vector<int>{1, 1, 1}));
    // A run after the stop starts from the empty set, with the same queues.
    hub_->Start();
    co_await hub_->Register(later);
    hub_->Unregister(later);
    EXPECT_TRUE(co_await Eventually([&] { return later->closes > 0; }));
  }());
  EXPECT_EQ(later->closes, 1);
  Run(StopFlow(hub_));
  EXPECT_EQ(later->closes, 1);
  EXPECT_EQ(closes(connections), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(Count("Stopping hub"), 2u);
}

TEST_F(HubTest, StopWithoutConnectionsOnlyLogs) {
  Run([&]() -> awaitable<void> {
    hub_->Start();
    co_await StopFlow(hub_);
  }());
  ExpectInOrder({"[DEBUG] Stopping hub module=\"IPC hub\"\n", "[DEBUG] Hub stopped module=\"IPC hub\"\n"});
}

TEST_F(HubTest, UnregisterWhileTheHubIsBusyIsNotLost) {
  auto connections = makeConnections(2);
  connections[0]->gate = async::Chan<async::Unit>::Make();
  Run([&]() -> awaitable<void> {
    hub_->Start();
    co_await hub_->Register(connections[0]);
    co_await hub_->Register(connections[1]);
    hub_->Unregister(connections[0]);
    EXPECT_TRUE(co_await Eventually([&] { return connections[0]->closes > 0; }));
    // This goes to the list the hub is not walking. The hub took the first ring before it began
    // closing, so the bell has room for this one and gives the hub another turn.
    hub_->Unregister(connections[1]);  // the hub is inside the first Close
  }());
  // Run has let the hub go as far as it can: it still waits in the first Close.
  EXPECT_EQ(closes(connections), (std::vector<int>{1, 0}));
  Run([&]() -> awaitable<void> {
    connections[0]->gate->Close();
    EXPECT_TRUE(co_await Eventually([&] { return connections[1]->closes > 0; }));
    // Checked before the stop, so the second close can only come from the unregistration.
    EXPECT_EQ(closes(connections), (std::vector<int>{1, 1}));
    co_await StopFlow(hub_);
  }());
  EXPECT_EQ(closes(connections), (std::vector<int>{1, 1}));
}

TEST_F(HubTest, RegisterWaitsUntilTheHubRuns) {
  auto connection = std::make_shared<CountingConnection>();
  bool registered = false;
  // Awaited here instead, Register would never return, since the hub that takes the connection
  // starts only further down.
  asio::co_spawn(io_, registerAndMark(hub_, connection, &registered), asio::detached);
  RunReadyTasks();
  EXPECT_FALSE(registered);
  Run([&]() -> awaitable<void> {
    hub_->Start();
    EXPECT_TRUE(co_await Eventually([&registered] { return registered; }));
    EXPECT_TRUE(registered);
    co_await StopFlow(hub_);
  }());
  EXPECT_EQ(connection->closes, 1);
}

}  // namespace
}  // namespace sb::ipc
