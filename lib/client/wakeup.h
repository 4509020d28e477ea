#pragma once

#include <chrono>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

namespace sb::client {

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
  void Notify() { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

}  // namespace sb::client
