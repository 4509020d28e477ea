#include "echo_broker.h"

#include <cstdint>
#include <utility>

namespace echo {
namespace {

using sb::ipc::Payload;

class echoBroker final : public sb::execution::FlowBase<echoBroker, sb::ipc::Broker> {
 public:
  explicit echoBroker(std::shared_ptr<sb::ipc::BrokerImpl> base) : base_(std::move(base)) {}

  std::string Address() override { return base_->Address(); }
  std::string Name() override { return base_->Name(); }
  void SetName(std::string name) override { base_->SetName(std::move(name)); }
  std::shared_ptr<sb::ipc::Writer> Writer() override { return base_->Writer(); }
  std::vector<Payload> HandshakePayloads() override { return {}; }

  // Runs on the connection's read task: the next line of this client waits
  // for it, and so does every other client while it runs without awaiting.
  asio::awaitable<sb::Error> OnPayloadReceived(Payload payload) override {
    if (payload.command == kCommandEcho) co_return co_await echo(std::move(payload));
    co_return co_await base_->OnPayloadReceived(std::move(payload));
  }

 private:
  asio::awaitable<sb::Error> echo(Payload payload) {
    const std::size_t bytes = payload.data ? payload.data->View().bytes().size() : 0;
    base_->Logger().Get().Debug().Uint("bytes", bytes).Msg("Echoing payload");
    // Null once the connection has gone: nobody is left to answer.
    if (const std::shared_ptr<sb::ipc::Writer> writer = base_->Writer()) {
      co_await writer->SendPayloadToClient(std::move(payload));
    }
    co_return sb::Error();
  }

  // The broker does its work in OnPayloadReceived; its flow only marks it as running.
  asio::awaitable<void> Run() override {
    const auto self = shared_from_this();
    co_await sb::execution::WaitForStopRequest(StopRequest());
  }

  std::shared_ptr<sb::ipc::BrokerImpl> base_;
};

}  // namespace

std::shared_ptr<sb::ipc::Broker> NewEchoBroker(const std::string& address, std::weak_ptr<sb::ipc::Writer> writer,
                                               std::shared_ptr<sb::execution::Lifecycle> lifecycle) {
  auto base = sb::ipc::NewBrokerImpl(std::nullopt, kEchoBrokerName, address, std::move(writer));
  // The flow writes with the base's logger, so a new name reaches its lines too.
  return echoBroker::Make(base->Logger(), std::move(lifecycle), base);
}

}  // namespace echo
