#include "lib/infrastructure/ipc/hub.h"

#include <mutex>
#include <unordered_set>
#include <vector>

namespace sb::ipc {
namespace {

using ConnectionPtr = std::shared_ptr<Connection>;

class hub final : public Hub, public std::enable_shared_from_this<hub> {
 public:
  void init(std::shared_ptr<execution::Lifecycle> lifecycle) {
    flow_ = execution::NewFlow(logging::NewLogger("IPC hub"), std::move(lifecycle),
                               [this] { return run(shared_from_this()); });
  }

  std::shared_ptr<execution::Lifecycle> Lifecycle() override { return flow_->Lifecycle(); }
  logging::Logger Logger() override { return flow_->Logger(); }
  void Start() override { flow_->Start(); }
  asio::awaitable<std::shared_ptr<execution::FlowWait>> Stop() override { return flow_->Stop(); }
  std::shared_ptr<async::ChannelSink<bool>> StopRequest() override { return flow_->StopRequest(); }

  asio::awaitable<void> Register(ConnectionPtr connection) override {
    co_await register_.Send(std::move(connection));
  }

  // Kept until the hub's task takes it, so no ended connection is left in the set.
  void Unregister(ConnectionPtr connection) override {
    {
      std::lock_guard lock(unregisterMutex_);
      unregister_.push_back(std::move(connection));
    }
    async::Unit ring;
    unregisterBell_.TrySend(ring);
  }

 private:
  static asio::awaitable<void> run(std::shared_ptr<hub> self) {
    auto stop = co_await self->StopRequest()->Subscribe();
    co_await self->serve(stop);
    self->Logger().Debug().Msg("Stopping hub");
    co_await self->closeAll();
    self->Logger().Debug().Msg("Hub stopped");
    co_await stop.Unsubscribe();
  }

  asio::awaitable<void> serve(const async::Subscription<bool>& stop) {
    for (;;) {
      async::RecvCase<bool> request(stop.Queue());
      async::RecvCase<async::Unit> bell(unregisterBell_);
      async::RecvCase<ConnectionPtr> registration(register_);
      switch (co_await async::Select(request, bell, registration)) {
        case 0:
          co_return;
        case 1:
          co_await unregisterPending();
          break;
        default:
          clients_.insert(std::move(*registration.value));
          break;
      }
    }
  }

  asio::awaitable<void> unregisterPending() {
    std::vector<ConnectionPtr> pending;
    {
      std::lock_guard lock(unregisterMutex_);
      pending.swap(unregister_);
    }
    for (const auto& connection : pending) {
      if (clients_.erase(connection) > 0) co_await connection->Close();
    }
  }

  asio::awaitable<void> closeAll() {
    for (const auto& connection : clients_) co_await connection->Close();
    clients_.clear();
  }

  std::shared_ptr<execution::Flow> flow_;
  std::unordered_set<ConnectionPtr> clients_;  // touched by the hub's task only
  async::Chan<ConnectionPtr> register_;
  std::mutex unregisterMutex_;
  std::vector<ConnectionPtr> unregister_;
  async::Chan<async::Unit> unregisterBell_{1};
};

}  // namespace

std::shared_ptr<Hub> NewHub(std::shared_ptr<execution::Lifecycle> lifecycle) {
  auto h = std::make_shared<hub>();
  h->init(std::move(lifecycle));
  return h;
}

}  // namespace sb::ipc
