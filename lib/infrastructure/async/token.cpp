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
      std::erase_if(children_, [](const auto& c) { return c.expired(); });
      children_.push_back(child);
      return child;
    }
  }
  child->Cancel();
  return child;
}

void CancellationToken::Cancel() {
  std::vector<std::weak_ptr<CancellationToken>> children;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    children.swap(children_);
  }
  done_.Close();
  for (auto& weak : children) {
    if (auto child = weak.lock()) child->Cancel();
  }
}

bool CancellationToken::Cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

}  // namespace sb::async
