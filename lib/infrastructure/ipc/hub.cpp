#include "lib/infrastructure/ipc/hub.h"

#include <mutex>
#include <unordered_set>
#include <vector>

namespace sb::ipc {
namespace {

using ConnectionPtr = std::shared_ptr<Connection>;

class hub final : public execution::FlowBase<hub, Hub> {
 public:
  asio::awaitable<void> Register(ConnectionPtr connection) override {
    co_await register_.Send(std::move(connection));
  }

  // Kept until the hub's task takes it, so no ended connection is left in the set.
  void Unregister(ConnectionPtr connection) override {
    {
      std::lock_guard lock(unregister_mutex_);
      unregister_.push_back(std::move(connection));
    }
    async::Unit ring;
    unregister_bell_.TrySend(ring);
  }

 private:
  asio::awaitable<void> Run() override {
    const auto self = shared_from_this();
    auto stop = co_await StopRequest()->Subscribe();
    co_await serve(stop);
    Logger().Debug().Msg("Stopping hub");
    co_await closeAll();
    Logger().Debug().Msg("Hub stopped");
    co_await stop.Unsubscribe();
  }

  asio::awaitable<void> serve(const async::Subscription<bool>& stop) {
    for (;;) {
      async::RecvCase<bool> request(stop.Queue());
      async::RecvCase<async::Unit> bell(unregister_bell_);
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
      std::lock_guard lock(unregister_mutex_);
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

  std::unordered_set<ConnectionPtr> clients_;  // touched by the hub's task only
  async::Chan<ConnectionPtr> register_;
  std::mutex unregister_mutex_;
  std::vector<ConnectionPtr> unregister_;
  async::Chan<async::Unit> unregister_bell_{1};
};

}  // namespace

std::shared_ptr<Hub> NewHub(std::shared_ptr<execution::Lifecycle> lifecycle) {
  return hub::Make(logging::NewLogger("IPC hub"), std::move(lifecycle));
}

}  // namespace sb::ipc
