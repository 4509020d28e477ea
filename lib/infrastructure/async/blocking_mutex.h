#pragma once

#include <atomic>
#include <cstdint>

#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#endif

namespace sb::async {
namespace internal {

// True while the process has never started a second thread: a lock then
// needs no atomic instruction, as glibc's own mutex knows.
inline bool SingleThreaded() {
#if __has_include(<sys/single_threaded.h>)
  return __libc_single_threaded != 0;
#else
  return false;
#endif
}

// Sleeps while `word` holds `value` (it may also return early); wakes one
// or every thread asleep on `word`. The kernel's own address wait on each
// platform: MinGW's std::atomic wait can miss a wake-up.
void SleepWhile(std::atomic<std::uint32_t>& word, std::uint32_t value);
void WakeOne(std::atomic<std::uint32_t>& word);
void WakeAll(std::atomic<std::uint32_t>& word);

}  // namespace internal

// A mutex of four bytes for the objects that every client makes many of
// (queues, dispatchers, flows): std::mutex takes 40. A contended lock
// sleeps in the kernel until the holder leaves, as std::mutex does.
// Never hold it across a co_await: a task that then locks it stops the whole process.
class BlockingMutex {
 public:
  void lock() {
    if (!try_lock()) lockContended();
  }

  bool try_lock() {
    if (internal::SingleThreaded()) return takeAlone(kFree, kLocked);
    std::uint32_t expected = kFree;
    return state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire,
                                          std::memory_order_relaxed);
  }

  void unlock() {
    if (internal::SingleThreaded() && takeAlone(kLocked, kFree)) return;
    if (state_.exchange(kFree, std::memory_order_release) == kContended) internal::WakeOne(state_);
  }

 private:
  static constexpr std::uint32_t kFree = 0;
  static constexpr std::uint32_t kLocked = 1;
  static constexpr std::uint32_t kContended = 2;  // locked, and someone may sleep on it

  // Only while no other thread exists: a plain load and store.
  bool takeAlone(std::uint32_t from, std::uint32_t to) {
    if (state_.load(std::memory_order_relaxed) != from) return false;
    state_.store(to, std::memory_order_relaxed);
    return true;
  }

  void lockContended() {
    while (state_.exchange(kContended, std::memory_order_acquire) != kFree) {
      internal::SleepWhile(state_, kContended);
    }
  }

  std::atomic<std::uint32_t> state_{kFree};
};

// A read-write lock of four bytes, for the same reason: std::shared_mutex
// takes 56. Waiting writers do not hold off new readers; the locks it
// guards are held only for a few steps.
// Never hold it across a co_await: a task that then locks it stops the whole process.
class BlockingSharedMutex {
 public:
  void lock() {
    if (internal::SingleThreaded() && state_.load(std::memory_order_relaxed) == kFree) {
      return state_.store(kWriter, std::memory_order_relaxed);
    }
    for (std::uint32_t seen = kFree; !state_.compare_exchange_weak(seen, kWriter, std::memory_order_acquire,
                                                                    std::memory_order_relaxed);
         seen = kFree) {
      if (seen != kFree) internal::SleepWhile(state_, seen);
    }
  }

  void unlock() {
    state_.store(kFree, std::memory_order_release);
    if (!internal::SingleThreaded()) internal::WakeAll(state_);
  }

  void lock_shared() {
    std::uint32_t seen = state_.load(std::memory_order_relaxed);
    if (internal::SingleThreaded() && seen != kWriter) return state_.store(seen + 1, std::memory_order_relaxed);
    for (;;) {
      if (seen == kWriter) {
        internal::SleepWhile(state_, seen);
        seen = state_.load(std::memory_order_relaxed);
      } else if (state_.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
        return;
      }
    }
  }

  void unlock_shared() {
    if (internal::SingleThreaded()) return state_.store(state_.load(std::memory_order_relaxed) - 1,
                                                        std::memory_order_relaxed);
    if (state_.fetch_sub(1, std::memory_order_release) == 1) internal::WakeAll(state_);
  }

 private:
  static constexpr std::uint32_t kFree = 0;
  static constexpr std::uint32_t kWriter = ~std::uint32_t{0};  // otherwise: the number of readers

  std::atomic<std::uint32_t> state_{kFree};
};

}  // namespace sb::async
