#include "lib/infrastructure/asio_internals/task_launch.h"

#include <exception>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

#include "lib/infrastructure/asio_internals/asio_internals.h"

namespace sb::asio_internals {

#if SB_ASIO_INTERNALS_VERIFIED
namespace {

using Bottom = asio::awaitable<asio::detail::awaitable_thread_entry_point, asio::any_io_executor>;

// The bottom of a launched task's stack holds the task and the counted work,
// nothing else; asio::co_spawn's also holds a completion handler and three
// executors, 427 bytes in all, for every client's every task.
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

void LaunchTask(const asio::any_io_executor& executor, asio::awaitable<void> task) {
  asio::any_io_executor work = asio::prefer(executor, asio::execution::outstanding_work.tracked);
  asio::detail::awaitable_handler<asio::any_io_executor> thread(bottom(std::move(work), std::move(task)), executor,
                                                                asio::cancellation_slot(), asio::cancellation_state());
  asio::dispatch(executor, [thread = std::move(thread)]() mutable { thread.launch(); });
}

#else
// Asio's own bottom frame, larger but public; its completion handler throws again.
void LaunchTask(const asio::any_io_executor& executor, asio::awaitable<void> task) {
  asio::co_spawn(executor, std::move(task), [](std::exception_ptr thrown) {
    if (thrown) std::rethrow_exception(thrown);
  });
}
#endif

}  // namespace sb::asio_internals
