#include "service/service.h"

#include "lib/infrastructure/execution/batch.h"
#include "lib/infrastructure/execution/retry.h"
#include "lib/infrastructure/ipc/hub.h"
#include "lib/infrastructure/ipc/tcp/server.h"
#include "service/server_broker.h"

namespace sb::service {
namespace {

class service final : public Service, public std::enable_shared_from_this<service> {
 public:
  explicit service(std::uint64_t port) : port_(port) {}

  void init(const logging::Logger& logger, std::shared_ptr<execution::Lifecycle> lifecycle) {
    flow_ = execution::NewFlow(logger, lifecycle, [this] { return run(shared_from_this()); });
    commBatch_ = createCommBatch(logger, lifecycle);
  }

  std::shared_ptr<execution::Lifecycle> Lifecycle() override { return flow_->Lifecycle(); }
  logging::Logger Logger() override { return flow_->Logger(); }
  void Start() override { flow_->Start(); }
  asio::awaitable<std::shared_ptr<execution::FlowWait>> Stop() override { return flow_->Stop(); }
  std::shared_ptr<async::ChannelSink<bool>> StopRequest() override { return flow_->StopRequest(); }

 private:
  std::shared_ptr<execution::Batch> createCommBatch(const logging::Logger& logger,
                                                    const std::shared_ptr<execution::Lifecycle>& lifecycle) {
    auto batch = execution::NewStandaloneBatch(logger.With("component", "comm"), lifecycle);
    auto hub = ipc::NewHub(batch->Lifecycle());
    batch->Add({hub});
    batch->Add({ipc::tcp::NewServer(hub, createIpcBroker(), "", port_, batch->Lifecycle())});
    return batch;
  }

  // Every serverBroker belongs to the service's lifecycle, not to the comm batch.
  ipc::BrokerFactory createIpcBroker() {
    return [lifecycle = flow_->Lifecycle()](const std::string& address, std::weak_ptr<ipc::Writer> writer) {
      return newServerBroker(address, std::move(writer), lifecycle);
    };
  }

  static asio::awaitable<void> run(std::shared_ptr<service> self) {
    auto stop = co_await self->StopRequest()->Subscribe();
    // A port held by another program must not cost a core or flood the log.
    execution::CancelFunc cancel = execution::Retry(nullptr, execution::RetryPause{})(self->commBatch_);
    co_await stop.Queue().Receive();
    co_await cancel();
    co_await stop.Unsubscribe();
  }

  std::shared_ptr<execution::Flow> flow_;
  const std::uint64_t port_;
  std::shared_ptr<execution::Batch> commBatch_;
};

}  // namespace

std::shared_ptr<Service> NewService(std::uint64_t port, std::shared_ptr<execution::Lifecycle> lifecycle) {
  auto s = std::make_shared<service>(port);
  s->init(logging::NewLogger("service"), std::move(lifecycle));
  return s;
}

}  // namespace sb::service
