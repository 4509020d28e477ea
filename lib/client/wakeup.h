#pragma once

#include <chrono>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>


namespace sb::client {

// Holds one parked coroutine's handler without allocating.
class ParkedHandler final {
 public:
  ParkedHandler() = default;
  ParkedHandler(const ParkedHandler&) = delete;
  ParkedHandler& operator=(const ParkedHandler&) = delete;
  ~ParkedHandler() {
    if (destroy_) destroy_(storage_);
  }

  template <typename Handler>
  void Set(Handler&& handler) {
    using H = std::decay_t<Handler>;
    static_assert(sizeof(H) <= sizeof(storage_) && alignof(H) <= alignof(std::max_align_t));
    new (storage_) H(std::forward<Handler>(handler));
    dispatch_ = [](void* p) {
      H* stored = static_cast<H*>(p);
      H handler(std::move(*stored));
      stored->~H();
      asio::dispatch(std::move(handler));
    };
    destroy_ = [](void* p) { static_cast<H*>(p)->~H(); };
  }

  // Runs the handler, if one is parked, and empties this holder first.
  void Dispatch() {
    if (!dispatch_) return;
    destroy_ = nullptr;
    std::exchange(dispatch_, nullptr)(storage_);
  }

 private:
  alignas(std::max_align_t) unsigned char storage_[2 * sizeof(void*)];
  void (*dispatch_)(void*) = nullptr;
  void (*destroy_)(void*) = nullptr;
};

// Wakes the coroutines that wait on it, or lets them go at a deadline. It
// keeps no state: a waiter checks its condition before and after waiting,
// and all run on one executor, so no wake-up is lost between the two.
class Wakeup final {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Wakeup(const asio::any_io_executor& executor) : timer_(executor) {}

  // Returns when Notify is called or at `deadline`, whichever comes first.
  // Waiters at the same time must give the same deadline.
  asio::awaitable<void> Wait(Clock::time_point deadline);
  // Returns when Notify is called. One such waiter at a time: it is parked
  // without a timer, as arming the only timer of an io_context costs a
  // system call, and Notify resumes it at once, on the notifier's thread
  // when that is the executor's, without a turn of the event loop.
  auto WaitForNotify() {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this](auto handler) { parked_.Set(std::move(handler)); }, asio::use_awaitable);
  }

  // The parked waiter may end its frame, and this with it, as it runs: it
  // goes last.
  void Notify() {
    timer_.cancel();
    parked_.Dispatch();
  }

 private:
  asio::steady_timer timer_;
  ParkedHandler parked_;
};

}  // namespace sb::client
