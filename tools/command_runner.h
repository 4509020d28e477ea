#pragma once

#include <functional>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include "lib/client/client.h"
#include "tools/cli_options.h"

namespace sb::cli {

// Runs a command's coroutine on an io_context of its own until it returns
// its exit status.
int RunCommand(const std::function<asio::awaitable<int>(asio::io_context&)>& command);

// Connects to the service with the tool's name for it; no greeting within 5 s is a failure.
asio::awaitable<client::Result<client::Client>> ConnectTo(asio::io_context& io, const Endpoint& endpoint);

}  // namespace sb::cli
