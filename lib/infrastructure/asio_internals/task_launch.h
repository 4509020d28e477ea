#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace sb::asio_internals {

// Starts `task` on `executor`, keeping the executor's work counted while it
// runs. What it throws is thrown again from a handler of its own, so that it
// leaves the io_context's run() and never the task that launched this one.
void LaunchTask(const asio::any_io_executor& executor, asio::awaitable<void> task);

}  // namespace sb::asio_internals
