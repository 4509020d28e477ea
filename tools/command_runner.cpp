/*
 * Bridges the blocking commands to the asynchronous client: a private io_context runs one command
 * coroutine, whose return value becomes the exit status.
 */
#include "tools/command_runner.h"

#include <chrono>
#include <exception>

#include <asio/co_spawn.hpp>

#include "tools/commands.h"

namespace sb::cli {

int RunCommand(const std::function<asio::awaitable<int>(asio::io_context&)>& command) {
  asio::io_context io(1);
  // Remains the result if the loop runs out of work before the coroutine completes.
  int status = kExitFailure;
  asio::co_spawn(io, command(io), [&](std::exception_ptr failure, int result) {
    // Thrown from a handler, the exception leaves io.run() and reaches RunCommand's caller.
    if (failure) std::rethrow_exception(failure);
    status = result;
    // Tasks of the client that still wait must not keep the tool running.
    io.stop();
  });
  io.run();
  return status;
}

asio::awaitable<client::Result<client::Client>> ConnectTo(asio::io_context& io, const Endpoint& endpoint) {
  client::ConnectOptions options;
  options.connect_timeout = std::chrono::seconds(5);
  return client::Connect(io, endpoint.host, endpoint.port, endpoint.name, options);
}

}  // namespace sb::cli
