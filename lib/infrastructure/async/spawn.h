#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace sb::async {

// Runs `task` as a task of its own on `executor` until it ends. What it
// throws and does not handle itself leaves the io_context's run(), whose
// caller ends the process as a failure: nothing is dropped unseen, unlike
// with asio::co_spawn and asio::detached. Called on the
// executor's thread, the task runs at once until it first waits. A waiting
// task keeps the executor's work counted, so its io_context does not run
// out of work under it.
void Spawn(const asio::any_io_executor& executor, asio::awaitable<void> task);

}  // namespace sb::async
