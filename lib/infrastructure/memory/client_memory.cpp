/*
 * Puts off returning freed memory until clients have been quiet for kReturnDelay, using one timer
 * that is set again while new calls move last_let_go_.
 */
#include "lib/infrastructure/memory/client_memory.h"

#include "lib/infrastructure/memory/heap.h"

namespace sb::memory {

void ClientMemory::LetGo(const asio::any_io_executor& executor) {
  last_let_go_ = std::chrono::steady_clock::now();
  // The pending wait reads last_let_go_ when it ends, so the update above is enough.
  if (waiting_) return;
  if (!timer_) timer_.emplace(executor);
  waitUntilQuiet();
}

// Waits until kReturnDelay has passed since the last letting go, then returns.
void ClientMemory::waitUntilQuiet() {
  timer_->expires_at(last_let_go_ + kReturnDelay);
  // A weak reference, so that a pending wait does not keep the object alive.
  timer_->async_wait([weak = weak_from_this()](const std::error_code& error) {
    const auto self = weak.lock();
    if (error || !self) return;
    self->waiting_ = false;
    if (std::chrono::steady_clock::now() < self->last_let_go_ + kReturnDelay) return self->waitUntilQuiet();
    self->spare_room_.GiveBack();
    ReturnFreeHeap();
  });
  waiting_ = true;
}

}  // namespace sb::memory
