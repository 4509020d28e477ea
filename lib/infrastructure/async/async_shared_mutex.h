#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>

#include "lib/infrastructure/async/blocking_mutex.h"
#include "lib/infrastructure/async/completion.h"

namespace sb::async {

// A read-write lock for coroutines: waiting for it suspends the task, not
// the thread, so it may be held across a co_await. Waiters are served in
// arrival order.
class AsyncSharedMutex {
 public:
  bool TryLock();
  asio::awaitable<void> Lock();
  void Unlock();
  bool TryLockShared();
  asio::awaitable<void> LockShared();
  void UnlockShared();

 private:
  struct Node {
    Node* next = nullptr;
    bool exclusive = false;
    Completion completion;
  };

  bool CanGrant(bool exclusive) const;
  void Grant(bool exclusive);
  bool TryAcquire(bool exclusive);
  asio::awaitable<void> Acquire(bool exclusive);
  void WakeGranted();  // with mutex_ held

  BlockingMutex mutex_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
};

// Holds an AsyncSharedMutex exclusively until it goes.
class [[nodiscard]] AsyncUniqueLock {
 public:
  // Takes the lock, at once when it is free.
  static asio::awaitable<AsyncUniqueLock> Acquire(AsyncSharedMutex& mutex);
  // The lock if it is free now.
  static std::optional<AsyncUniqueLock> TryAcquire(AsyncSharedMutex& mutex);

  AsyncUniqueLock(AsyncUniqueLock&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
  AsyncUniqueLock& operator=(AsyncUniqueLock&&) = delete;
  ~AsyncUniqueLock() {
    if (mutex_) mutex_->Unlock();
  }

 private:
  explicit AsyncUniqueLock(AsyncSharedMutex& mutex) : mutex_(&mutex) {}
  AsyncSharedMutex* mutex_;
};

// Holds a share of an AsyncSharedMutex until it goes.
class [[nodiscard]] AsyncSharedLock {
 public:
  // Takes a share, at once when no writer holds or waits for the lock.
  static asio::awaitable<AsyncSharedLock> Acquire(AsyncSharedMutex& mutex);

  AsyncSharedLock(AsyncSharedLock&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
  AsyncSharedLock& operator=(AsyncSharedLock&&) = delete;
  ~AsyncSharedLock() {
    if (mutex_) mutex_->UnlockShared();
  }

 private:
  explicit AsyncSharedLock(AsyncSharedMutex& mutex) : mutex_(&mutex) {}
  AsyncSharedMutex* mutex_;
};

}  // namespace sb::async
