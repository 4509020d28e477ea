#pragma once

#include <memory>

#include <asio/awaitable.hpp>

#include "lib/infrastructure/execution/flow.h"
#include "lib/infrastructure/ipc/connection.h"

namespace sb::ipc {

// The set of live connections, owned by the hub's task; when the hub stops,
// every connection still registered gets its close signal.
class Hub : public execution::Flow {
 public:
  // Returns once the hub's task has taken the connection; waits while the hub is not running.
  virtual asio::awaitable<void> Register(std::shared_ptr<Connection> connection) = 0;
  // Never waits; the hub's task removes and closes the connection when it next turns.
  virtual void Unregister(std::shared_ptr<Connection> connection) = 0;
};

std::shared_ptr<Hub> NewHub(std::shared_ptr<execution::Lifecycle> lifecycle);

}  // namespace sb::ipc
