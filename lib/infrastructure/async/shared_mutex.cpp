/*
 * Grants a read-write lock to coroutines, with the holder counts and a linked queue of waiters
 * kept under one mutex. An acquirer first tries to take the lock at once; if it cannot, it
 * suspends with its node at the tail. Each unlock passes the lock on from the head, so a resumed
 * task already holds it and does not try again.
 */
#include "lib/infrastructure/async/shared_mutex.h"

#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>

namespace sb::async {

bool SharedMutex::CanGrant(bool exclusive) const {
  return exclusive ? !writer_ && readers_ == 0 : !writer_;
}

void SharedMutex::Grant(bool exclusive) {
  if (exclusive) {
    writer_ = true;
  } else {
    ++readers_;
  }
}

bool SharedMutex::TryAcquire(bool exclusive) {
  std::lock_guard lock(mutex_);
  // A newcomer yields to the queue even when it could share: with one reader inside and a writer
  // queued, a second reader gets false, so readers cannot starve the writer.
  if (head_ || !CanGrant(exclusive)) return false;
  Grant(exclusive);
  return true;
}

bool SharedMutex::TryLock() { return TryAcquire(true); }
bool SharedMutex::TryLockShared() { return TryAcquire(false); }

asio::awaitable<void> SharedMutex::Lock() { return Acquire(true); }
asio::awaitable<void> SharedMutex::LockShared() { return Acquire(false); }

asio::awaitable<void> SharedMutex::Acquire(bool exclusive) {
  if (TryAcquire(exclusive)) co_return;
  // The node lives in this coroutine's frame, which stays in place while the task is suspended, so
  // the queue can link it directly.
  Node node;
  node.exclusive = exclusive;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&](auto handler) {
        std::lock_guard lock(mutex_);
        node.completion.Set(std::move(handler));
        (tail_ ? tail_->next : head_) = &node;
        tail_ = &node;
        // The holder may have unlocked after TryAcquire failed and before mutex_ was taken here.
        // Without this call the node could wait for an unlock that never comes.
        WakeGranted();
      },
      asio::use_awaitable);
}

void SharedMutex::Unlock() {
  std::lock_guard lock(mutex_);
  writer_ = false;
  WakeGranted();
}

void SharedMutex::UnlockShared() {
  std::lock_guard lock(mutex_);
  --readers_;
  WakeGranted();
}

void SharedMutex::WakeGranted() {
  // Stops at the first waiter that does not fit. With the lock free and reader, reader, writer
  // queued, readers_ becomes 2 and the writer stays at the head.
  while (head_ && CanGrant(head_->exclusive)) {
    Node* node = head_;
    head_ = node->next;
    if (!head_) tail_ = nullptr;
    // The state is taken for the waiter before it is posted, so nobody can slip in between. The
    // node is not touched after Post, as its frame may be gone once the task resumes.
    Grant(node->exclusive);
    node->completion.Post();
  }
}

// The fast path skips the frame of the waiting path.
asio::awaitable<UniqueLock> UniqueLock::Acquire(SharedMutex& mutex) {
  if (!mutex.TryLock()) co_await mutex.Lock();
  co_return UniqueLock(mutex);
}

std::optional<UniqueLock> UniqueLock::TryAcquire(SharedMutex& mutex) {
  if (!mutex.TryLock()) return std::nullopt;
  return UniqueLock(mutex);
}

asio::awaitable<SharedLock> SharedLock::Acquire(SharedMutex& mutex) {
  if (!mutex.TryLockShared()) co_await mutex.LockShared();
  co_return SharedLock(mutex);
}

}  // namespace sb::async
