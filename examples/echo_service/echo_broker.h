#pragma once

#include <memory>
#include <string>

#include "lib/infrastructure/execution/lifecycle.h"
#include "lib/infrastructure/ipc/broker.h"

namespace echo {

// The one command this service adds: its payload goes back to the client as it came.
inline constexpr sb::ipc::Command kCommandEcho = 1000;

// The name every client is greeted with until it gives its own.
inline constexpr const char* kEchoBrokerName = "Echo";

// A per-connection broker that answers kCommandEcho and hands every other
// command (the handshake among them) to the broker base.
std::shared_ptr<sb::ipc::Broker> NewEchoBroker(const std::string& address, std::weak_ptr<sb::ipc::Writer> writer,
                                               std::shared_ptr<sb::execution::Lifecycle> lifecycle);

}  // namespace echo
