#include "service/server_broker.h"

#include "lib/infrastructure/ipc/broker_base.h"

namespace sb::service {
namespace {

// Everything it does is the broker base's: the handshake, and other commands
// reported as unknown.
class serverBroker final : public ipc::BrokerBase<serverBroker> {};

}  // namespace

std::shared_ptr<ipc::Broker> newServerBroker(const std::string& address, std::weak_ptr<ipc::Writer> writer,
                                             std::shared_ptr<execution::Lifecycle> lifecycle) {
  return serverBroker::Make(kServerBrokerName, address, std::move(writer), std::move(lifecycle));
}

}  // namespace sb::service
