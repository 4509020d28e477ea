#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "lib/infrastructure/async/chan.h"

namespace sb::async {

// Runs a coroutine on the context until it returns (rethrowing what it
// threw), then lets every task it left behind finish. Fails instead of
// hanging when the coroutine has not returned within the bound.
template <typename T>
T RunForTest(asio::io_context& io, asio::awaitable<T> task,
             std::chrono::seconds bound = std::chrono::seconds(30)) {
  std::optional<T> result;
  std::exception_ptr error;
  bool done = false;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    error = e;
    if (!e) result.emplace(std::move(value));
    done = true;
  });
  io.restart();
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    io.run_for(std::chrono::milliseconds(10));
    io.restart();
  }
  if (!done) throw std::runtime_error("test task did not finish in time");
  io.poll();
  io.restart();
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

inline void RunForTest(asio::io_context& io, asio::awaitable<void> task,
                       std::chrono::seconds bound = std::chrono::seconds(30)) {
  auto wrapped = [](asio::awaitable<void> t) -> asio::awaitable<bool> {
    co_await std::move(t);
    co_return true;
  };
  RunForTest<bool>(io, wrapped(std::move(task)), bound);
}

// Runs every task that is ready, and what they make ready, until none is:
// what is left waits for something outside (a timer, a socket, a signal).
inline void RunReadyTasks(asio::io_context& io) {
  io.restart();
  io.poll();
  io.restart();
}

// Lets the other tasks run until `done()` holds; false if it still does not
// after `bound`. The bound only keeps a broken test from hanging.
template <typename Predicate>
asio::awaitable<bool> Eventually(Predicate done, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  asio::steady_timer poll(co_await asio::this_coro::executor);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) co_return false;
    poll.expires_after(std::chrono::milliseconds(1));
    co_await poll.async_wait(asio::use_awaitable);
  }
  co_return true;
}

// Sends `value` on `chan`, notes in `delivered` whether it arrived, then logs
// -value: the log shows when the sender went on.
inline asio::awaitable<void> SendAndRecord(std::shared_ptr<Chan<int>> chan, int value, std::vector<int>* log,
                                           bool* delivered) {
  *delivered = co_await chan->Send(value);
  log->push_back(-value);
}

// Waits for `delay`: the other side of `co_await (wait || Elapse(delay))`,
// which cancels the wait once the time is up.
inline asio::awaitable<void> Elapse(std::chrono::steady_clock::duration delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

// The code of the system_error that `thrown` holds; empty when it holds
// nothing (anything else is thrown again).
inline std::error_code ErrorOf(std::exception_ptr thrown) {
  if (!thrown) return {};
  try {
    std::rethrow_exception(thrown);
  } catch (const std::system_error& error) {
    return error.code();
  }
}

// Lets every other task that is ready take a turn before this one goes on.
inline asio::awaitable<void> YieldTurn() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

}  // namespace sb::async
