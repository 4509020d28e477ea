/*
 * Counts open work and wakes all waiters at zero by closing a channel, made anew whenever the
 * count rises from zero.
 */
#include "lib/infrastructure/async/wait_group.h"

namespace sb::async {

void WaitGroup::Add(int n) {
  std::shared_ptr<Chan<Unit>> reached_zero;
  {
    std::lock_guard lock(mutex_);
    if (count_ == 0 && n > 0) zero_ = Chan<Unit>::Make();
    count_ += n;
    if (count_ == 0) reached_zero = std::move(zero_);
  }
  if (reached_zero) reached_zero->Close();
}

asio::awaitable<void> WaitGroup::Wait() {
  std::shared_ptr<Chan<Unit>> zero;
  {
    std::lock_guard lock(mutex_);
    if (count_ == 0) co_return;
    // The copy keeps the channel alive after Add moves zero_ out.
    zero = zero_;
  }
  co_await zero->Receive();
}

}  // namespace sb::async
