#include "lib/infrastructure/ipc/hub.h"

#include <mutex>
#include <new>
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

  // Kept until the hub's task takes it, so no ended connection is left in the
  // set. Room for it was made when it registered, so this takes no memory.
  void Unregister(ConnectionPtr connection) override {
    {
      std::lock_guard lock(unregister_mutex_);
      try {
        unregister_.push_back(std::move(connection));
      } catch (const std::bad_alloc&) {
        return;  // never registered, or out of memory: it stays until the hub stops
      }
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

  // Out of memory, a turn fails alone and the hub goes on. A connection it
  // had no room for is left out of the set: it serves its client until the
  // client leaves, and is not closed by the hub when the service stops.
  asio::awaitable<void> serve(const async::Subscription<bool>& stop) {
    for (;;) {
      try {
        if (!co_await serveOne(stop)) co_return;
      } catch (const std::bad_alloc&) {
      }
    }
  }

  // False once the stop request has come.
  asio::awaitable<bool> serveOne(const async::Subscription<bool>& stop) {
    async::RecvCase<bool> request(stop.Queue());
    async::RecvCase<async::Unit> bell(unregister_bell_);
    async::RecvCase<ConnectionPtr> registration(register_);
    switch (co_await async::Select(request, bell, registration)) {
      case 0:
        co_return false;
      case 1:
        co_await unregisterPending();
        break;
      default:
        co_await add(std::move(*registration.value));
        break;
    }
    co_return true;
  }

  // With room to unregister it later; a connection there is no memory for
  // is closed instead, and the hub goes on.
  asio::awaitable<void> add(ConnectionPtr connection) {
    try {
      clients_.insert(connection);
      std::lock_guard lock(unregister_mutex_);
      unregister_.reserve(clients_.size());
      taken_.reserve(clients_.size());
      co_return;
    } catch (const std::bad_alloc&) {
      clients_.erase(connection);
    }
    try {
      co_await connection->Close();
    } catch (const std::bad_alloc&) {  // the connection has closed its signal instead
    }
  }

  // The two lists trade places, each keeping its room.
  asio::awaitable<void> unregisterPending() {
    {
      std::lock_guard lock(unregister_mutex_);
      taken_.swap(unregister_);
    }
    for (const auto& connection : taken_) {
      if (clients_.erase(connection) == 0) continue;
      try {
        co_await connection->Close();
      } catch (const std::bad_alloc&) {  // it is ending already: the hub goes on
      }
    }
    taken_.clear();
  }

  asio::awaitable<void> closeAll() {
    for (const auto& connection : clients_) {
      try {
        co_await connection->Close();
      } catch (const std::bad_alloc&) {  // the connection has closed its signal instead
      }
    }
    clients_.clear();
  }

  std::unordered_set<ConnectionPtr> clients_;  // touched by the hub's task only
  async::Chan<ConnectionPtr> register_;
  std::mutex unregister_mutex_;
  std::vector<ConnectionPtr> unregister_;
  std::vector<ConnectionPtr> taken_;  // the hub's task's, swapped under the lock
  async::Chan<async::Unit> unregister_bell_{1};
};

}  // namespace

std::shared_ptr<Hub> NewHub(std::shared_ptr<execution::Lifecycle> lifecycle) {
  return hub::Make(logging::NewLogger("IPC hub"), std::move(lifecycle));
}

}  // namespace sb::ipc
