#include "subscriptions.h"

#include <iterator>

namespace hub {
namespace {

// A subscription's share of the table besides its subject's text: the tree
// nodes that hold it.
constexpr std::size_t kEntryBytes = 128;

std::size_t entryBytes(std::string_view subject) { return subject.size() + kEntryBytes; }

}  // namespace

void Subscriptions::Add(const std::string& subject, ClientId client) {
  if (by_subject_[subject].insert(client).second) held_[client] += entryBytes(subject);
}

bool Subscriptions::Remove(std::string_view subject, ClientId client) {
  const auto found = by_subject_.find(subject);
  if (found == by_subject_.end() || found->second.erase(client) == 0) return false;
  // A subject nobody listens to takes no room.
  if (found->second.empty()) by_subject_.erase(found);
  if ((held_[client] -= entryBytes(subject)) == 0) held_.erase(client);
  return true;
}

void Subscriptions::RemoveAll(ClientId client) {
  for (auto subject = by_subject_.begin(); subject != by_subject_.end();) {
    subject->second.erase(client);
    subject = subject->second.empty() ? by_subject_.erase(subject) : std::next(subject);
  }
  held_.erase(client);
}

std::set<Subscriptions::ClientId> Subscriptions::Of(std::string_view subject) const {
  const auto found = by_subject_.find(subject);
  return found == by_subject_.end() ? std::set<ClientId>() : found->second;
}

std::size_t Subscriptions::HeldFor(ClientId client) const {
  const auto found = held_.find(client);
  return found == held_.end() ? 0 : found->second;
}

}  // namespace hub
