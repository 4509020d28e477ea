#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>

#include "lib/infrastructure/async/completion.h"
#include "lib/infrastructure/async/small_mutex.h"

namespace sb::async {

// A read-write lock for coroutines: waiting for it suspends the task, not
// the thread. Waiters are served in arrival order.
class SharedMutex {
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

  SmallMutex mutex_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
};

// Holds a SharedMutex exclusively until it goes.
class [[nodiscard]] UniqueLock {
 public:
  // Takes the lock, at once when it is free.
  static asio::awaitable<UniqueLock> Acquire(SharedMutex& mutex);
  // The lock if it is free now.
  static std::optional<UniqueLock> TryAcquire(SharedMutex& mutex);

  UniqueLock(UniqueLock&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
  UniqueLock& operator=(UniqueLock&&) = delete;
  ~UniqueLock() {
    if (mutex_) mutex_->Unlock();
  }

 private:
  explicit UniqueLock(SharedMutex& mutex) : mutex_(&mutex) {}
  SharedMutex* mutex_;
};

// Holds a share of a SharedMutex until it goes.
class [[nodiscard]] SharedLock {
 public:
  // Takes a share, at once when no writer holds or waits for the lock.
  static asio::awaitable<SharedLock> Acquire(SharedMutex& mutex);

  SharedLock(SharedLock&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
  SharedLock& operator=(SharedLock&&) = delete;
  ~SharedLock() {
    if (mutex_) mutex_->UnlockShared();
  }

 private:
  explicit SharedLock(SharedMutex& mutex) : mutex_(&mutex) {}
  SharedMutex* mutex_;
};

}  // namespace sb::async
