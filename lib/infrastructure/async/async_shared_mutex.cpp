/*
 * Grants the lock under mutex_, either at once or through a linked queue of waiting coroutines.
 * Each unlock updates the state, then WakeGranted admits waiters from the front. A woken waiter
 * already owns the lock and need not compete for it.
 */
#include "lib/infrastructure/async/async_shared_mutex.h"

#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>

namespace sb::async {

bool AsyncSharedMutex::CanGrant(bool exclusive) const {
  return exclusive ? !writer_ && readers_ == 0 : !writer_;
}

void AsyncSharedMutex::Grant(bool exclusive) {
  if (exclusive) {
    writer_ = true;
  } else {
    ++readers_;
  }
}

bool AsyncSharedMutex::TryAcquire(bool exclusive) {
  std::lock_guard lock(mutex_);
  // A newcomer fails while anyone is queued, even a reader that could share, so arriving readers
  // cannot starve a waiting writer.
  if (head_ || !CanGrant(exclusive)) return false;
  Grant(exclusive);
  return true;
}

bool AsyncSharedMutex::TryLock() { return TryAcquire(true); }
bool AsyncSharedMutex::TryLockShared() { return TryAcquire(false); }

asio::awaitable<void> AsyncSharedMutex::Lock() { return Acquire(true); }
asio::awaitable<void> AsyncSharedMutex::LockShared() { return Acquire(false); }

asio::awaitable<void> AsyncSharedMutex::Acquire(bool exclusive) {
  if (TryAcquire(exclusive)) co_return;
  Node node;
  node.exclusive = exclusive;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&](auto handler) {
        std::lock_guard lock(mutex_);
        node.completion.Set(std::move(handler));
        (tail_ ? tail_->next : head_) = &node;
        tail_ = &node;
        // The lock may have been freed since TryAcquire failed; without this call the waiter could
        // sleep with nobody left to wake it.
        WakeGranted();
      },
      asio::use_awaitable);
}

void AsyncSharedMutex::Unlock() {
  std::lock_guard lock(mutex_);
  writer_ = false;
  WakeGranted();
}

void AsyncSharedMutex::UnlockShared() {
  std::lock_guard lock(mutex_);
  --readers_;
  WakeGranted();
}

void AsyncSharedMutex::WakeGranted() {
  // With two readers queued ahead of a writer, Unlock admits both, readers_ becomes 2, and the
  // writer waits for the second UnlockShared.
  while (head_ && CanGrant(head_->exclusive)) {
    Node* node = head_;
    // Unlinked before Post, after which the waiter may resume and its node be gone.
    head_ = node->next;
    if (!head_) tail_ = nullptr;
    Grant(node->exclusive);
    node->completion.Post();
  }
}

// The fast path skips the frame of the waiting path.
asio::awaitable<AsyncUniqueLock> AsyncUniqueLock::Acquire(AsyncSharedMutex& mutex) {
  if (!mutex.TryLock()) co_await mutex.Lock();
  co_return AsyncUniqueLock(mutex);
}

std::optional<AsyncUniqueLock> AsyncUniqueLock::TryAcquire(AsyncSharedMutex& mutex) {
  if (!mutex.TryLock()) return std::nullopt;
  return AsyncUniqueLock(mutex);
}

asio::awaitable<AsyncSharedLock> AsyncSharedLock::Acquire(AsyncSharedMutex& mutex) {
  if (!mutex.TryLockShared()) co_await mutex.LockShared();
  co_return AsyncSharedLock(mutex);
}

}  // namespace sb::async
