#include "lib/infrastructure/ipc/directory.h"

#include <cstdint>
#include <map>
#include <mutex>

#include "lib/infrastructure/async/blocking_mutex.h"

namespace sb::ipc {
namespace {

class directory final : public Directory {
 public:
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

  // A client at the address of one that has not left yet takes its place.
  void Join(std::shared_ptr<Client> client) override {
    std::lock_guard lock(mutex_);
    auto [at, added] = by_address_.try_emplace(client->Address(), joined_);
    if (!added) in_order_.erase(std::exchange(at->second, joined_));
    in_order_.emplace(joined_++, std::move(client));
  }

  // Only the client itself leaves: one that took its place stays.
  void Leave(const std::shared_ptr<Client>& client) override {
    std::lock_guard lock(mutex_);
    const auto found = by_address_.find(client->Address());
    if (found == by_address_.end() || in_order_.at(found->second) != client) return;
    in_order_.erase(found->second);
    by_address_.erase(found);
  }

 private:
  async::BlockingMutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<Client>> in_order_;
  std::map<std::string, std::uint64_t, std::less<>> by_address_;
  std::uint64_t joined_ = 0;
};

}  // namespace

std::shared_ptr<Directory> NewDirectory() { return std::make_shared<directory>(); }

}  // namespace sb::ipc
