/*
 * Passes a task on to the launcher; the move is needed because an awaitable cannot be copied.
 */
#include "lib/infrastructure/async/spawn.h"

#include <utility>

#include "lib/infrastructure/asio_internals/task_launch.h"

namespace sb::async {

void Spawn(const asio::any_io_executor& executor, asio::awaitable<void> task) {
  asio_internals::LaunchTask(executor, std::move(task));
}

}  // namespace sb::async
