#include "service/server_broker.h"

namespace sb::service {
namespace {

class serverBroker final : public ipc::Broker, public std::enable_shared_from_this<serverBroker> {
 public:
  explicit serverBroker(std::shared_ptr<ipc::BrokerImpl> base) : base_(std::move(base)) {}

  void init(std::shared_ptr<execution::Lifecycle> lifecycle) {
    flow_ = execution::NewFlow(base_->Logger(), std::move(lifecycle),
                               [this] { return run(shared_from_this()); });
  }

  std::string Address() override { return base_->Address(); }
  std::string Name() override { return base_->Name(); }
  void SetName(std::string name) override { base_->SetName(std::move(name)); }
  std::shared_ptr<ipc::Writer> Writer() override { return base_->Writer(); }
  std::vector<ipc::Payload> HandshakePayloads() override { return {}; }
  std::shared_ptr<execution::Lifecycle> Lifecycle() override { return flow_->Lifecycle(); }
  void Start() override { flow_->Start(); }
  asio::awaitable<std::shared_ptr<execution::FlowWait>> Stop() override { return flow_->Stop(); }
  std::shared_ptr<async::ChannelSink<bool>> StopRequest() override { return flow_->StopRequest(); }
  logging::SharedLogger Logger() override { return base_->Logger(); }
  asio::awaitable<Error> OnPayloadReceived(ipc::Payload payload) override {
    return base_->OnPayloadReceived(std::move(payload));
  }

 private:
  static asio::awaitable<void> run(std::shared_ptr<serverBroker> self) {
    auto stop = co_await self->StopRequest()->Subscribe();
    co_await stop.Queue().Receive();
    co_await stop.Unsubscribe();
  }

  std::shared_ptr<execution::Flow> flow_;
  std::shared_ptr<ipc::BrokerImpl> base_;
};

}  // namespace

std::shared_ptr<ipc::Broker> newServerBroker(const std::string& address, std::weak_ptr<ipc::Writer> writer,
                                             std::shared_ptr<execution::Lifecycle> lifecycle) {
  auto broker = std::make_shared<serverBroker>(
      ipc::NewBrokerImpl(std::nullopt, kServerBrokerName, address, std::move(writer)));
  broker->init(std::move(lifecycle));
  return broker;
}

}  // namespace sb::service
