#include "subscriptions.h"

#include <iterator>

namespace hub {

void Subscriptions::Add(const std::string& subject, const std::string& address) {
  by_subject_[subject].insert(address);
}

bool Subscriptions::Remove(std::string_view subject, std::string_view address) {
  const auto found = by_subject_.find(subject);
  if (found == by_subject_.end()) return false;
  const auto subscriber = found->second.find(address);
  if (subscriber == found->second.end()) return false;
  found->second.erase(subscriber);
  // A subject nobody listens to takes no room.
  if (found->second.empty()) by_subject_.erase(found);
  return true;
}

void Subscriptions::RemoveAll(std::string_view address) {
  for (auto subject = by_subject_.begin(); subject != by_subject_.end();) {
    if (const auto subscriber = subject->second.find(address); subscriber != subject->second.end()) {
      subject->second.erase(subscriber);
    }
    subject = subject->second.empty() ? by_subject_.erase(subject) : std::next(subject);
  }
}

std::set<std::string, std::less<>> Subscriptions::Of(std::string_view subject) const {
  const auto found = by_subject_.find(subject);
  return found == by_subject_.end() ? std::set<std::string, std::less<>>() : found->second;
}

}  // namespace hub
