#pragma once

#include <cstdint>
#include <memory>

#include "lib/infrastructure/execution/flow.h"
#include "lib/infrastructure/ipc/broker.h"
#include "lib/infrastructure/ipc/directory.h"

namespace sb::service {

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

}  // namespace sb::service
