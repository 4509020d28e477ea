#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/infrastructure/ipc/hub.h"
#include "lib/infrastructure/memory/client_memory.h"

namespace sb::ipc::tcp {

// The flow that listens on host:port, accepts clients and runs each one's
// connection: write pump, read pump and a task that cleans up after both.
class Server : public execution::Flow {};

// The empty host listens on every local interface, IPv4 and IPv6. What all
// the server's clients make it hold is counted in `clientMemory`; its live
// clients are in `directory`.
std::shared_ptr<Server> NewServer(std::shared_ptr<Hub> hub, BrokerFactory handlerFactory,
                                  const std::string& host, std::uint64_t port,
                                  std::shared_ptr<execution::Lifecycle> lifecycle,
                                  std::shared_ptr<memory::ClientMemory> clientMemory =
                                      std::make_shared<memory::ClientMemory>(),
                                  std::shared_ptr<Directory> directory = NewDirectory());

}  // namespace sb::ipc::tcp
