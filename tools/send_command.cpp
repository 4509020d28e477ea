/*
 * Sends one payload and prints each reply as a JSON line until the service closes the connection
 * or stays silent for the timeout. Both endings count as success, even when no reply came, while a
 * failure to connect or send gives kExitFailure.
 */
#include <chrono>

#include <fmt/format.h>

#include "lib/client/client.h"
#include "lib/infrastructure/ipc/message_codec.h"
#include "tools/command_runner.h"
#include "tools/commands.h"
#include "tools/reply_output.h"

namespace sb::cli {
namespace {

asio::awaitable<int> Send(asio::io_context& io, const SendOptions& options) {
  const std::string where = Describe(options.endpoint);
  auto [client, error] = co_await ConnectTo(io, options.endpoint);
  if (error) co_return Fail(ConnectFailure(where, error));
  PrintPayloadAsJson(client.greeting().payload);
  if (auto send_error = co_await client.Send(options.payload.command, options.payload.data)) {
    co_return Fail(fmt::format("cannot send to {}: {}", where, send_error.Text()));
  }
  // The wait starts anew with each Receive: at 2 s, a reply every second keeps the loop going.
  const auto wait = std::chrono::duration_cast<client::Duration>(options.timeout);
  for (;;) {
    auto [reply, reply_error] = co_await client.Receive(wait);
    // The service closing the connection or falling silent ends the replies.
    const auto code = reply_error.Code();
    // Must come before the general check, which would report these two as failures.
    if (code == client::ErrorCode::kConnectionLost || code == client::ErrorCode::kTimeout) co_return kExitOk;
    if (reply_error) co_return Fail(fmt::format("reading from {}: {}", where, reply_error.Text()));
    PrintPayloadAsJson(reply);
  }
}

}  // namespace

int RunSend(const SendOptions& options) {
  // A trial run before connecting; the encoded line itself is not used.
  if (const auto [line, encode_error] = ipc::Codec().Encode(options.payload); encode_error) {
    fmt::print(stderr, "switchboard-cli send: cannot encode the payload: {}\n", encode_error.Text());
    return kExitUsage;
  }
  return RunCommand([&](asio::io_context& io) { return Send(io, options); });
}

}  // namespace sb::cli
