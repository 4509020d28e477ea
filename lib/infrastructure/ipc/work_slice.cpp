/*
 * Suspends the calling coroutine on a timer of its own executor, which leaves the thread free for
 * other handlers meanwhile.
 */
#include "lib/infrastructure/ipc/work_slice.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace sb::ipc {

asio::awaitable<void> GiveWay(std::chrono::milliseconds wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace sb::ipc
