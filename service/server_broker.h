#pragma once

#include <memory>
#include <string>

#include "lib/infrastructure/ipc/broker.h"

namespace sb::service {

// The name every client is greeted with until it gives its own.
inline constexpr const char* kServerBrokerName = "Switchboard";

// The service's per-connection broker: a flow that marks it as running and
// the broker base, which handles the handshake and reports other commands.
std::shared_ptr<ipc::Broker> newServerBroker(const std::string& address, std::weak_ptr<ipc::Writer> writer,
                                             std::shared_ptr<execution::Lifecycle> lifecycle);

}  // namespace sb::service
