#include "lib/infrastructure/ipc/held_release.h"

#include <utility>

#include <asio/execution/context.hpp>
#include <asio/post.hpp>
#include <asio/query.hpp>

namespace sb::ipc {

asio::execution_context::id HeldRelease::id;

HeldRelease& HeldRelease::Of(const asio::any_io_executor& executor) {
  auto& release = asio::use_service<HeldRelease>(asio::query(executor, asio::execution::context));
  if (!release.executor_) release.executor_ = executor;
  return release;
}

void HeldRelease::Due(std::weak_ptr<Held> held) {
  due_.push_back(std::move(held));
  if (posted_) return;
  posted_ = true;
  asio::post(executor_, [this] { release(); });
}

// A release may make more due (a line that goes to the write pump can find
// more held back): those wait for the next post. The two lists swap, so
// their room is kept between turns.
void HeldRelease::release() {
  posted_ = false;
  std::swap(due_, releasing_);
  for (const std::weak_ptr<Held>& weak : releasing_) {
    if (const std::shared_ptr<Held> held = weak.lock()) held->Release();
  }
  releasing_.clear();
}

}  // namespace sb::ipc
