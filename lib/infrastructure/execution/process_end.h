#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

namespace sb::execution {

// Runs the application's task on `io`, then ends the process at once:
// tasks still waiting must not hold up the end. Status 0 when the task
// returned; 1 when an exception escaped, which is logged at error first.
[[noreturn]] void RunToProcessEnd(asio::io_context& io, asio::awaitable<void> task);

}  // namespace sb::execution
