#pragma once

#include <cstddef>
#include <mutex>

#include <asio/awaitable.hpp>

#include "lib/infrastructure/async/select.h"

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

  std::mutex mutex_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
};

}  // namespace sb::async
