/*
 * Keeps clients in a map by id under one lock and sends lines to a copy of that map's clients.
 * Join also registers the group as a watcher of the client, so a member goes either through Leave
 * or through ConnectionEnded; whichever erases the id first decides whether the leave callback
 * runs. Sending copies the recipients under the lock, then encodes and posts without it.
 */
#include "lib/infrastructure/ipc/group.h"

#include <map>
#include <mutex>

#include "lib/infrastructure/async/blocking_mutex.h"

namespace sb::ipc {
namespace {

class group final : public Group, public EndWatcher, public std::enable_shared_from_this<group> {
 public:
  group(std::string name, LeaveCallback onLeave) : name_(std::move(name)), on_leave_(std::move(onLeave)) {}

  // Members that outlive the group are told nothing more about it.
  ~group() override {
    // No lock is needed: the last owner is gone, and a watcher's weak pointer to this group can no
    // longer be locked.
    for (const auto& [id, member] : members_) member->Unwatch(this);
  }

  const std::string& Name() const override { return name_; }

  bool Join(const std::shared_ptr<Client>& client) override {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = client->Id();
    // The lock is held across Watch and the insertion, so an end reported from another thread in
    // between waits and then finds the member to erase. A duplicate id is turned away before Watch
    // is called a second time.
    if (members_.contains(id) || !client->Watch(weak_from_this())) return false;
    members_.emplace(id, client);
    return true;
  }

  bool Leave(Client& client) override {
    std::lock_guard lock(mutex_);
    if (members_.erase(client.Id()) == 0) return false;
    client.Unwatch(this);
    return true;
  }

  bool Has(std::uint64_t id) override {
    std::lock_guard lock(mutex_);
    return members_.contains(id);
  }

  std::vector<std::shared_ptr<Client>> Members() override { return membersBut(kNoClient); }

  std::size_t Size() override {
    std::lock_guard lock(mutex_);
    return members_.size();
  }

  codec::Result<std::size_t> Broadcast(const Payload& payload) override { return BroadcastExcept(payload, kNoClient); }

  // The line is made through a recipient: it counts in its service's budget.
  codec::Result<std::size_t> BroadcastExcept(const Payload& payload, std::uint64_t except) override {
    const std::vector<std::shared_ptr<Client>> recipients = membersBut(except);
    // With nobody to send to, nothing is encoded, so even a payload that cannot be encoded gives 0
    // and no error.
    if (recipients.empty()) return {0, Error()};
    auto [line, error] = recipients.front()->ShareLine(payload);
    if (error) return {0, std::move(error)};
    postTo(recipients, line);
    return {recipients.size(), Error()};
  }

  std::size_t PostLine(std::shared_ptr<const SharedLine> line, std::uint64_t except) override {
    const std::vector<std::shared_ptr<Client>> recipients = membersBut(except);
    postTo(recipients, line);
    return recipients.size();
  }

  void ConnectionEnded(const std::shared_ptr<Writer>& client, EndCause cause) override {
    const auto self = shared_from_this();  // the callback may let go of the group
    {
      std::lock_guard lock(mutex_);
      // The id is gone when Leave came first, and then the callback is not told.
      if (members_.erase(client->Id()) == 0) return;
    }
    if (on_leave_) on_leave_(client, cause);
  }

 private:
  // With members 1, 2 and 3, `except` 2 gives 1 and 3, so a broadcast reports 2; kNoClient matches
  // no id and gives all three. A client that joins after the copy misses that line.
  std::vector<std::shared_ptr<Client>> membersBut(std::uint64_t except) {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Client>> members;
    members.reserve(members_.size());
    for (const auto& [id, member] : members_) {
      if (id != except) members.push_back(member);
    }
    return members;
  }

  static void postTo(const std::vector<std::shared_ptr<Client>>& recipients,
                     const std::shared_ptr<const SharedLine>& line) {
    for (const auto& recipient : recipients) recipient->PostLineToClient(line);
  }

  const std::string name_;
  const LeaveCallback on_leave_;
  async::BlockingMutex mutex_;
  // By id, which connections take in the order they open.
  std::map<std::uint64_t, std::shared_ptr<Client>> members_;
};

}  // namespace

std::shared_ptr<Group> NewGroup(std::string name, Group::LeaveCallback onLeave) {
  return std::make_shared<group>(std::move(name), std::move(onLeave));
}

}  // namespace sb::ipc
