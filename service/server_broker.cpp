#include "service/server_broker.h"

namespace sb::service {
namespace {

class serverBroker final : public execution::FlowBase<serverBroker, ipc::Broker> {
 public:
  explicit serverBroker(std::shared_ptr<ipc::BrokerImpl> base) : base_(std::move(base)) {}

  std::string Address() override { return base_->Address(); }
  std::string Name() override { return base_->Name(); }
  void SetName(std::string name) override { base_->SetName(std::move(name)); }
  std::shared_ptr<ipc::Writer> Writer() override { return base_->Writer(); }
  std::vector<ipc::Payload> HandshakePayloads() override { return {}; }
  asio::awaitable<Error> OnPayloadReceived(ipc::Payload payload) override {
    return base_->OnPayloadReceived(std::move(payload));
  }

 private:
  asio::awaitable<void> Run() override {
    const auto self = shared_from_this();
    co_await execution::WaitForStopRequest(StopRequest());
  }

  std::shared_ptr<ipc::BrokerImpl> base_;
};

}  // namespace

std::shared_ptr<ipc::Broker> newServerBroker(const std::string& address, std::weak_ptr<ipc::Writer> writer,
                                             std::shared_ptr<execution::Lifecycle> lifecycle) {
  auto base = ipc::NewBrokerImpl(std::nullopt, kServerBrokerName, address, std::move(writer));
  // The flow writes with the base's logger, so a new name reaches its lines too.
  return serverBroker::Make(base->Logger(), std::move(lifecycle), base);
}

}  // namespace sb::service
