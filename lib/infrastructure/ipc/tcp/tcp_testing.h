#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/infrastructure/ipc/hub.h"
#include "lib/infrastructure/ipc/ipc_testing.h"
#include "lib/infrastructure/ipc/tcp/server.h"

namespace sb::ipc::tcp {

// A test with a hub and a server of fake brokers on a port that was free.
class ServerTest : public IpcTest {
 protected:
  std::shared_ptr<Server> MakeServer(const std::string& host, std::uint64_t port) {
    return NewServer(hub_, FakeBrokerFactory(lifecycle_, record_), host, port, lifecycle_);
  }

  // Starts the hub and the server, and connects once the server listens.
  asio::awaitable<std::unique_ptr<TestLineClient>> StartAndConnect(asio::ip::tcp::endpoint endpoint) {
    hub_->Start();
    server_->Start();
    co_return co_await ConnectClient(endpoint);
  }

  // Stops the server, then the hub, which closes the clients.
  asio::awaitable<void> StopServing() {
    co_await StopFlow(server_);
    co_await StopFlow(hub_);
  }

  const std::uint16_t port_ = FreePort(io_);
  std::shared_ptr<Hub> hub_ = NewHub(lifecycle_);
  std::shared_ptr<Server> server_ = MakeServer("127.0.0.1", port_);
};

}  // namespace sb::ipc::tcp
