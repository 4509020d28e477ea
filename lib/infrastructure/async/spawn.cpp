#include "lib/infrastructure/async/spawn.h"

#include <exception>
#include <utility>

#include <asio/dispatch.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/version.hpp>

// The task's bottom frame is made with asio's internal interface
// (awaitable_thread_entry_point, awaitable_handler) as of the 1.2x releases.
static_assert(ASIO_VERSION >= 102200 && ASIO_VERSION < 102800, "check spawn.cpp against this asio's awaitable");

namespace sb::async {
namespace {

using Bottom = asio::awaitable<asio::detail::awaitable_thread_entry_point, asio::any_io_executor>;

// The bottom of a spawned task's stack holds the task and the counted work,
// nothing else; asio::co_spawn's also holds a completion handler and three
// executors, 427 bytes in all, for every client's every task.
// What the task throws is thrown again from a handler of its own, so that it
// leaves the io_context's run() and never the task that spawned this one.
Bottom bottom(asio::any_io_executor work, asio::awaitable<void> task) {
  std::exception_ptr thrown;
  try {
    co_await std::move(task);
  } catch (...) {
    thrown = std::current_exception();
  }
  if (thrown) asio::post(work, [thrown] { std::rethrow_exception(thrown); });
}

}  // namespace

void Spawn(const asio::any_io_executor& executor, asio::awaitable<void> task) {
  asio::any_io_executor work = asio::prefer(executor, asio::execution::outstanding_work.tracked);
  asio::detail::awaitable_handler<asio::any_io_executor> thread(bottom(std::move(work), std::move(task)), executor,
                                                                asio::cancellation_slot(), asio::cancellation_state());
  asio::dispatch(executor, [thread = std::move(thread)]() mutable { thread.launch(); });
}

}  // namespace sb::async
