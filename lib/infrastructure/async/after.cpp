#include "lib/infrastructure/async/after.h"

#include <new>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "lib/infrastructure/async/spawn.h"

namespace sb::async {
namespace {

asio::awaitable<void> closeAfter(asio::any_io_executor executor,
                                 std::chrono::steady_clock::duration delay,
                                 std::shared_ptr<Chan<Unit>> chan) {
  // Without memory for the wait, the time is up at once: nobody waits for good.
  try {
    asio::steady_timer timer(executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
  } catch (const std::bad_alloc&) {
  }
  chan->Close();
}

}  // namespace

std::shared_ptr<Chan<Unit>> After(const asio::any_io_executor& executor,
                                  std::chrono::steady_clock::duration delay) {
  auto chan = Chan<Unit>::Make();
  // The task holds its own reference, so the channel outlives a caller that drops it early.
  Spawn(executor, closeAfter(executor, delay, chan));
  return chan;
}

}  // namespace sb::async
