#include "lib/infrastructure/ipc/directory.h"

#include <cstdint>
#include <map>
#include <mutex>

#include "lib/infrastructure/async/blocking_mutex.h"

namespace sb::ipc {
namespace {

class directory final : public Directory {
 public:
  std::shared_ptr<Client> FindById(std::uint64_t id) override {
    std::lock_guard lock(mutex_);
    const auto found = in_order_.find(id);
    return found == in_order_.end() ? nullptr : found->second;
  }

  std::shared_ptr<Client> FindByAddress(std::string_view address) override {
    std::lock_guard lock(mutex_);
    const auto found = by_address_.find(address);
    return found == by_address_.end() ? nullptr : in_order_.at(found->second);
  }

  // Names change with handshakes, so they are asked, not indexed.
  std::shared_ptr<Client> FindByName(std::string_view name) override {
    for (auto& client : All()) {
      if (client->Name() == name) return client;
    }
    return nullptr;
  }

  std::vector<std::shared_ptr<Client>> All() override {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Client>> clients;
    clients.reserve(in_order_.size());
    for (const auto& [joined, client] : in_order_) clients.push_back(client);
    return clients;
  }

  std::size_t Size() override {
    std::lock_guard lock(mutex_);
    return in_order_.size();
  }

  // A client at the address of one that has not left yet is found by that
  // address from now on; the other is still found by its id.
  void Join(std::shared_ptr<Client> client) override {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = client->Id();
    by_address_.insert_or_assign(client->Address(), id);
    in_order_.emplace(id, std::move(client));
  }

  // Only the client itself leaves: one that took its address keeps it.
  void Leave(const std::shared_ptr<Client>& client) override {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = client->Id();
    if (in_order_.erase(id) == 0) return;
    if (const auto found = by_address_.find(client->Address()); found != by_address_.end() && found->second == id) {
      by_address_.erase(found);
    }
  }

 private:
  async::BlockingMutex mutex_;
  // Ids are given out in the order connections open.
  std::map<std::uint64_t, std::shared_ptr<Client>> in_order_;
  std::map<std::string, std::uint64_t, std::less<>> by_address_;
};

}  // namespace

std::shared_ptr<Directory> NewDirectory() { return std::make_shared<directory>(); }

}  // namespace sb::ipc
