/*
 * Connects, prints the greeting as JSON and then measures round trips one after another, each
 * started once the previous pong is printed. The first failure ends the command with kExitFailure,
 * so an error can follow pongs that are already out. RunPing blocks in RunCommand until the
 * coroutine is done.
 */
#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "lib/client/client.h"
#include "tools/command_runner.h"
#include "tools/commands.h"
#include "tools/reply_output.h"

namespace sb::cli {
namespace {

constexpr auto kAnswerTimeout = std::chrono::seconds(5);

std::string Explain(const client::ClientError& error) {
  // The text repeats the value of kAnswerTimeout and has to change with it.
  if (error.Code() == client::ErrorCode::kTimeout) return "no answer within 5 s";
  return error.Text();
}

asio::awaitable<int> Ping(asio::io_context& io, const PingOptions& options) {
  const std::string where = Describe(options.endpoint);
  auto [client, error] = co_await ConnectTo(io, options.endpoint);
  if (error) co_return Fail(ConnectFailure(where, error));
  PrintPayloadAsJson(client.greeting().payload);
  // Lines that the service sends meanwhile are printed before the pong that follows them.
  client.OnMessage(PrintPayloadAsJson);
  for (int sequence = 1; sequence <= options.count; ++sequence) {
    auto [round_trip, ping_error] = co_await client.Ping(kAnswerTimeout);
    if (ping_error) co_return Fail(fmt::format("ping {} to {}: {}", sequence, where, Explain(ping_error)));
    fmt::print("pong {} from {}: {:.3f} ms\n", sequence, where,
               std::chrono::duration<double, std::milli>(round_trip).count());
    std::fflush(stdout);
  }
  co_return kExitOk;
}

}  // namespace

int RunPing(const PingOptions& options) {
  // Capturing by reference works because RunCommand blocks, so `options` outlives the coroutine.
  return RunCommand([&](asio::io_context& io) { return Ping(io, options); });
}

}  // namespace sb::cli
