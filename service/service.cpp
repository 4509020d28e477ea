/*
 * Builds the service flow and the factory of its default brokers. The NewService overloads fill in
 * defaults and end in the one that takes ServiceOptions, which makes the flow. Its constructor
 * puts the hub and the TCP server into one batch, and Run hands that batch to the retry strategy
 * until a stop is requested.
 */
#include "service/service.h"

#include "lib/infrastructure/execution/batch.h"
#include "lib/infrastructure/execution/retry.h"
#include "lib/infrastructure/ipc/hub.h"
#include "lib/infrastructure/ipc/tcp/server.h"
#include "service/server_broker.h"

namespace sb::service {
namespace {

class service final : public execution::FlowBase<service, Service> {
 public:
  service(const ServiceOptions& options, const logging::Logger& logger,
          const std::shared_ptr<execution::Lifecycle>& lifecycle, ipc::BrokerFactory brokers,
          std::shared_ptr<ipc::Directory> directory)
      : options_(options),
        comm_batch_(createCommBatch(logger, lifecycle, std::move(brokers), std::move(directory))) {}

 private:
  std::shared_ptr<execution::Batch> createCommBatch(const logging::Logger& logger,
                                                    const std::shared_ptr<execution::Lifecycle>& lifecycle,
                                                    ipc::BrokerFactory brokers,
                                                    std::shared_ptr<ipc::Directory> directory) {
    // The hub and the server get this batch's lifecycle, not the one the service was given.
    auto batch = execution::NewStandaloneBatch(logger.With("component", "comm"), lifecycle);
    auto hub = ipc::NewHub(batch->Lifecycle());
    batch->Add({hub});
    // Carries both limits to the server: the budget all clients share and the unsent bound of each
    // one.
    auto clientMemory = std::make_shared<memory::ClientMemory>(options_.memory_budget, options_.most_unsent);
    batch->Add({ipc::tcp::NewServer(hub, std::move(brokers), options_.host, options_.port, batch->Lifecycle(),
                                    std::move(clientMemory), std::move(directory))});
    return batch;
  }

  asio::awaitable<void> Run() override {
    // Holds a reference in the coroutine frame, so the service outlives its suspensions even if
    // every other owner lets go.
    const auto self = shared_from_this();
    // A port held by another program must not cost a core or flood the log.
    execution::CancelFunc cancel = execution::Retry(nullptr, execution::RetryPause{})(comm_batch_);
    co_await execution::WaitForStopRequest(StopRequest());
    // Awaited, so Run does not finish before the cancellation has.
    co_await cancel();
  }

  // Must stay declared before comm_batch_: members are initialised in this order, and
  // createCommBatch reads the limits, host and port from here.
  const ServiceOptions options_;
  const std::shared_ptr<execution::Batch> comm_batch_;
};

}  // namespace

// Every serverBroker belongs to the service's lifecycle, not to the comm batch.
ipc::BrokerFactory ServerBrokers(const ServiceContext& service) {
  // Captures the lifecycle alone. The context's directory is not used, which is why NewService can
  // pass a null one below.
  return [lifecycle = service.lifecycle](const std::string& address, std::weak_ptr<ipc::Writer> writer) {
    return newServerBroker(address, std::move(writer), lifecycle);
  };
}

std::shared_ptr<Service> NewService(std::uint64_t port, std::shared_ptr<execution::Lifecycle> lifecycle) {
  // The lifecycle is copied rather than moved because it is used twice in this call, and the order
  // in which arguments are evaluated is not fixed.
  return NewService(port, lifecycle, ServerBrokers({lifecycle, nullptr}));
}

std::shared_ptr<Service> NewService(std::uint64_t port, std::shared_ptr<execution::Lifecycle> lifecycle,
                                    ipc::BrokerFactory brokers) {
  return NewService(port, std::move(lifecycle), std::move(brokers), ipc::NewDirectory());
}

std::shared_ptr<Service> NewService(std::uint64_t port, std::shared_ptr<execution::Lifecycle> lifecycle,
                                    ipc::BrokerFactory brokers, std::shared_ptr<ipc::Directory> directory) {
  // Only the port is set: for port 9000 the host stays empty and both memory limits keep their
  // defaults.
  return NewService(ServiceOptions{.port = port}, std::move(lifecycle), std::move(brokers), std::move(directory));
}

std::shared_ptr<Service> NewService(const ServiceOptions& options, std::shared_ptr<execution::Lifecycle> lifecycle,
                                    ipc::BrokerFactory brokers, std::shared_ptr<ipc::Directory> directory) {
  const logging::Logger logger = logging::NewLogger("service");
  // The arguments from `options` on match the constructor's in order; logger and lifecycle appear
  // twice, so neither is moved.
  return service::Make(logger, lifecycle, options, logger, lifecycle, std::move(brokers), std::move(directory));
}

}  // namespace sb::service
