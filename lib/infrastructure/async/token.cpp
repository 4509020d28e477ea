/*
 * Carries a one-time cancellation down a tree of tokens. The flag and the lists change under the
 * mutex, but the channel is closed, callbacks run and children are cancelled after it is released,
 * so a callback may call the same token again without deadlock.
 */
#include "lib/infrastructure/async/token.h"

#include <algorithm>

namespace sb::async {

std::shared_ptr<CancellationToken> CancellationToken::Make() {
  return std::make_shared<CancellationToken>();
}

std::shared_ptr<CancellationToken> CancellationToken::Derive() {
  auto child = Make();
  child->parent_ = shared_from_this();
  {
    std::lock_guard lock(mutex_);
    if (!cancelled_) {
      // Drops children that are already gone, so a long-lived parent does not collect dead
      // entries.
      std::erase_if(children_, [](const auto& c) { return c.expired(); });
      children_.push_back(child);
      return child;
    }
  }
  // This token was cancelled before the child could be listed, so no later Cancel would reach it.
  child->Cancel();
  return child;
}

void CancellationToken::Cancel() {
  std::vector<std::weak_ptr<CancellationToken>> children;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
  {
    std::lock_guard lock(mutex_);
    // Only the first call gets past this point, which keeps callbacks from running twice.
    if (cancelled_) return;
    cancelled_ = true;
    children.swap(children_);
    callbacks.swap(callbacks_);
  }
  done_.Close();
  for (auto& [id, callback] : callbacks) callback();
  for (auto& weak : children) {
    if (auto child = weak.lock()) child->Cancel();
  }
}

std::uint64_t CancellationToken::OnCancel(std::function<void()> callback) {
  {
    std::lock_guard lock(mutex_);
    if (!cancelled_) {
      callbacks_.emplace_back(next_callback_, std::move(callback));
      return next_callback_++;
    }
  }
  callback();
  // Real ids start at 1, so passing this 0 to RemoveOnCancel matches nothing.
  return 0;
}

void CancellationToken::RemoveOnCancel(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(callbacks_, [id](const auto& entry) { return entry.first == id; });
}

bool CancellationToken::Cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

}  // namespace sb::async
