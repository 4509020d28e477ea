#pragma once

#include <functional>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

namespace sb::cli {

// Runs a command's coroutine on an io_context of its own until it returns
// its exit status.
int RunCommand(const std::function<asio::awaitable<int>(asio::io_context&)>& command);

}  // namespace sb::cli
