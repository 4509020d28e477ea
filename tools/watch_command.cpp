/*
 * Connects to an endpoint and prints its greeting, then each payload it receives, as one JSON line
 * stamped with the local clock at printing. An optional first command goes out before the receive
 * loop, so any reply to it is printed like other traffic. The loop runs until the client is closed
 * or an error occurs.
 */
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>

#include <asio/signal_set.hpp>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include "lib/client/client.h"
#include "lib/infrastructure/logging/json_field.h"
#include "tools/command_runner.h"
#include "tools/commands.h"
#include "tools/json_payload.h"
#include "tools/reply_output.h"

namespace sb::cli {
namespace {

// UTC to the microsecond: 2026-01-02T03:04:05.123456Z.
std::string TimeStamp(std::chrono::system_clock::time_point now) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  // The same count gives both parts: 1700000005000042 splits into second 1700000005 and remainder
  // 42, padded to ".000042".
  const std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:06}Z", fmt::gmtime(seconds), micros % 1'000'000);
}

// {"command": N, "data": ..., "time": "..."} on one line.
void PrintWithTime(const ipc::Payload& payload) {
  auto json = PayloadToJson(payload);
  json["time"] = TimeStamp(std::chrono::system_clock::now());
  fmt::print("{}\n", logging::CompactJson(json));
  // Piped stdout is usually block-buffered, so without the flush a reader would see lines late.
  std::fflush(stdout);
}

// Both reference parameters are used after suspension, so they must outlive the coroutine.
asio::awaitable<int> Watch(asio::io_context& io, const WatchOptions& options) {
  const std::string where = Describe(options.endpoint);
  auto [client, error] = co_await ConnectTo(io, options.endpoint);
  if (error) co_return Fail(ConnectFailure(where, error));
  PrintWithTime(client.greeting().payload);
  // An interrupt closes the client, which ends the loop below.
  asio::signal_set interrupts(io, SIGINT, SIGTERM);
  interrupts.async_wait([&client](const asio::error_code& signal_error, int) {
    // Destroying the signal set cancels the wait with an error, and the handler may then run after
    // client is gone.
    if (!signal_error) client.Close();
  });
  if (options.first) {
    if (auto send_error = co_await client.Send(options.first->command, options.first->data)) {
      co_return Fail(fmt::format("cannot send to {}: {}", where, send_error.Text()));
    }
  }
  for (;;) {
    auto [line, line_error] = co_await client.Receive();
    // Tested before the general error check so that closing counts as success.
    if (line_error.Code() == client::ErrorCode::kClosed) co_return kExitOk;
    if (line_error) co_return Fail(fmt::format("{}: {}", where, line_error.Text()));
    PrintWithTime(line);
  }
}

}  // namespace

int RunWatch(const WatchOptions& options) {
  return RunCommand([&](asio::io_context& io) { return Watch(io, options); });
}

}  // namespace sb::cli
