#include "lib/infrastructure/async/after.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

namespace sb::async {
namespace {

asio::awaitable<void> closeAfter(asio::any_io_executor executor,
                                 std::chrono::steady_clock::duration delay,
                                 std::shared_ptr<Chan<Unit>> chan) {
  asio::steady_timer timer(executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  chan->Close();
}

}  // namespace

std::shared_ptr<Chan<Unit>> After(const asio::any_io_executor& executor,
                                  std::chrono::steady_clock::duration delay) {
  auto chan = Chan<Unit>::Make();
  asio::co_spawn(executor, closeAfter(executor, delay, chan), asio::detached);
  return chan;
}

}  // namespace sb::async
