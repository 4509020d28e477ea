#include "subscriptions.h"

namespace hub {
namespace {

// A subscription's share of the table besides its subject's text: the
// group's entry for it and the client's note of the group.
constexpr std::size_t kEntryBytes = 160;

std::size_t entryBytes(std::string_view subject) { return subject.size() + kEntryBytes; }

}  // namespace

bool Subscriptions::Add(const std::string& subject, const std::shared_ptr<sb::ipc::Client>& client) {
  auto [found, made] = by_subject_.try_emplace(subject);
  if (made) {
    // A subscriber whose connection ends leaves its subjects.
    found->second = sb::ipc::NewGroup(subject, [this, subject](const std::shared_ptr<sb::ipc::Client>& member,
                                                               sb::ipc::EndCause) { left(subject, member->Id()); });
  }
  if (!found->second->Join(client)) {
    if (made) by_subject_.erase(found);
    return false;
  }
  held_[client->Id()] += entryBytes(subject);
  return true;
}

bool Subscriptions::Remove(std::string_view subject, sb::ipc::Client& client) {
  const auto found = by_subject_.find(subject);
  if (found == by_subject_.end() || !found->second->Leave(client)) return false;
  left(found->first, client.Id());
  return true;
}

std::size_t Subscriptions::Post(std::string_view subject, const std::shared_ptr<const sb::ipc::SharedLine>& line,
                                ClientId except) {
  const auto found = by_subject_.find(subject);
  return found == by_subject_.end() ? 0 : found->second->PostLine(line, except);
}

std::size_t Subscriptions::HeldFor(ClientId client) const {
  const auto found = held_.find(client);
  return found == held_.end() ? 0 : found->second;
}

// A subject nobody listens to takes no room.
void Subscriptions::left(const std::string& subject, ClientId client) {
  if ((held_[client] -= entryBytes(subject)) == 0) held_.erase(client);
  const auto found = by_subject_.find(subject);
  if (found->second->Size() == 0) by_subject_.erase(found);
}

}  // namespace hub
