#pragma once

#include <memory>
#include <string>

#include "lib/infrastructure/execution/lifecycle.h"
#include "lib/infrastructure/ipc/broker.h"
#include "lib/infrastructure/ipc/directory.h"
#include "subscriptions.h"

namespace hub {

// The hub's commands, a block of their own (2000-2099). A client sends the
// first four and gets a reply to each (replies.h); the hub sends deliveries.
inline constexpr sb::ipc::Command kCommandSubscribe = 2000;    // {subject}
inline constexpr sb::ipc::Command kCommandUnsubscribe = 2001;  // {subject}
inline constexpr sb::ipc::Command kCommandPublish = 2002;      // {subject, message} -> {ok, delivered}
inline constexpr sb::ipc::Command kCommandDirect = 2003;       // {to, message}
inline constexpr sb::ipc::Command kCommandDelivery = 2004;     // {subject, from, message} or {from, message}
inline constexpr sb::ipc::Command kFirstHubCommand = 2000;
inline constexpr sb::ipc::Command kLastHubCommand = 2099;

// The name every client is greeted with, and known by until it gives its own.
inline constexpr const char* kHubBrokerName = "Hub";

// A per-connection broker that answers the hub's commands and hands every
// other command (the handshake among them) to the broker base. Other clients
// are found in `directory`; `subscriptions` is the one table of the service.
std::shared_ptr<sb::ipc::Broker> NewHubBroker(const std::string& address, std::weak_ptr<sb::ipc::Writer> writer,
                                              std::shared_ptr<sb::execution::Lifecycle> lifecycle,
                                              std::shared_ptr<sb::ipc::Directory> directory,
                                              std::shared_ptr<Subscriptions> subscriptions);

}  // namespace hub
