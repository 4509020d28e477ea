#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lib/infrastructure/execution/flow.h"
#include "lib/infrastructure/ipc/broker.h"
#include "lib/infrastructure/ipc/directory.h"
#include "lib/infrastructure/ipc/protocol.h"
#include "lib/infrastructure/logging/logger.h"
#include "lib/infrastructure/memory/memory_budget.h"

namespace sb::service {

// How a service listens, what it logs, and what its clients may make it hold.
struct ServiceOptions {
  std::uint64_t port = ipc::kDefaultPort;
  // Empty: every local interface, IPv4 and IPv6. "127.0.0.1" or "::1" for a
  // service that serves its own machine only.
  std::string host = {};
  // 0 (trace) to 5 (fatal); only RunService sets up the log.
  logging::LogLevel level = 2;
  // What all clients together may make the service hold; over it, the
  // largest holder is let go.
  std::size_t memory_budget = memory::kDefaultBudget;
  // What one client may have yet to be sent before it is let go as a slow reader.
  std::size_t most_unsent = ipc::kMostUnsent;
};

// The service's flow: keeps the "comm" batch (hub and TCP server) running
// under the retry strategy until it is asked to stop.
class Service : public execution::Flow {};

// Every client gets the service's own broker (server_broker.h).
std::shared_ptr<Service> NewService(std::uint64_t port, std::shared_ptr<execution::Lifecycle> lifecycle);

// Every client gets a broker from `brokers`: the way a service built on these
// libraries adds commands of its own (docs/extending.md).
std::shared_ptr<Service> NewService(std::uint64_t port, std::shared_ptr<execution::Lifecycle> lifecycle,
                                    ipc::BrokerFactory brokers);

// The same, with the live clients in `directory`, where brokers that
// connect clients to each other find them.
std::shared_ptr<Service> NewService(std::uint64_t port, std::shared_ptr<execution::Lifecycle> lifecycle,
                                    ipc::BrokerFactory brokers, std::shared_ptr<ipc::Directory> directory);

// The same, listening and bounding its clients as `options` say.
std::shared_ptr<Service> NewService(const ServiceOptions& options, std::shared_ptr<execution::Lifecycle> lifecycle,
                                    ipc::BrokerFactory brokers, std::shared_ptr<ipc::Directory> directory);

// What a service's brokers are made with: the root lifecycle, which they
// belong to, and the directory of live clients, where brokers find each other.
struct ServiceContext {
  std::shared_ptr<execution::Lifecycle> lifecycle;
  std::shared_ptr<ipc::Directory> directory;
};

// Makes the factory of a service's brokers. Called once, with the log set
// up and before the service listens: where a service logs its start and
// makes what its brokers share.
using MakeBrokers = std::function<ipc::BrokerFactory(const ServiceContext& service)>;

// The service's own brokers (server_broker.h), for a service that adds no command.
ipc::BrokerFactory ServerBrokers(const ServiceContext& service);

// A whole service in one call: sets up the log at `options.level`, lets a
// closed standard output end no client, gives large freed blocks back to
// the system, then runs the service on this thread until SIGINT (Ctrl+C),
// and ends the process: status 0 after an orderly stop, 1 when the
// application failed.
[[noreturn]] void RunService(const ServiceOptions& options, const MakeBrokers& brokers);

}  // namespace sb::service
