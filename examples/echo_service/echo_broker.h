#pragma once

#include <memory>
#include <string>

#include "lib/infrastructure/execution/lifecycle.h"
#include "lib/infrastructure/ipc/broker.h"

namespace echo {

// The commands this service adds. Echo: its payload goes back to the client
// as it came. Who am I: the answer holds the client's name and address as
// the broker knows them.
inline constexpr sb::ipc::Command kCommandEcho = 1000;
inline constexpr sb::ipc::Command kCommandWhoAmI = 1001;

// The name every client is greeted with until it gives its own.
inline constexpr const char* kEchoBrokerName = "Echo";

// A per-connection broker that answers its commands and hands every other
// command (the handshake among them) to the broker base.
std::shared_ptr<sb::ipc::Broker> NewEchoBroker(const std::string& address, std::weak_ptr<sb::ipc::Writer> writer,
                                               std::shared_ptr<sb::execution::Lifecycle> lifecycle);

}  // namespace echo
