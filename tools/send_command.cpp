#include <chrono>

#include <fmt/format.h>

#include "lib/infrastructure/ipc/message_codec.h"
#include "tools/commands.h"
#include "tools/line_client.h"
#include "tools/reply_output.h"

namespace sb::cli {
namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(5);

}  // namespace

int RunSend(const SendOptions& options) {
  const auto [line, encode_error] = ipc::Codec().Encode(options.payload);
  if (encode_error) {
    fmt::print(stderr, "switchboard-cli send: cannot encode the payload: {}\n",
               encode_error.Text());
    return kExitUsage;
  }
  const std::string where = Describe(options.endpoint);
  LineClient client;
  if (auto error = client.Connect(options.endpoint.host, options.endpoint.port, kConnectTimeout)) {
    return Fail(fmt::format("cannot connect to {}: {}", where, error.Text()));
  }
  if (auto error = client.Write(line, kConnectTimeout)) {
    return Fail(fmt::format("cannot send to {}: {}", where, error.Text()));
  }
  const auto wait = std::chrono::duration_cast<LineClient::Duration>(options.timeout);
  for (;;) {
    auto reply = client.ReadLine(wait);
    // The service closing the connection or falling silent ends the replies.
    if (reply.error.IsEndOfStream() || reply.error.IsTimeout()) return kExitOk;
    if (reply.error) return Fail(fmt::format("reading from {}: {}", where, reply.error.Text()));
    if (auto error = PrintLineAsJson(reply.line)) return Fail(error.Text());
  }
}

}  // namespace sb::cli
