#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "lib/infrastructure/ipc/message_codec.h"
#include "lib/infrastructure/ipc/protocol.h"
#include "tools/commands.h"
#include "tools/line_client.h"
#include "tools/reply_output.h"

namespace sb::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kAnswerTimeout = std::chrono::seconds(5);

// Reads until the pong comes; lines that the service sends meanwhile are printed.
Error AwaitPong(LineClient& client, Clock::time_point deadline) {
  const ipc::Codec codec;
  for (;;) {
    auto [line, error] = client.ReadLine(deadline - Clock::now());
    if (error) return error;
    auto [payload, decode_error] = codec.Decode(line);
    if (!decode_error && ipc::IsPong(payload)) return {};
    if (auto print_error = PrintLineAsJson(line)) return print_error;
  }
}

std::string Explain(const Error& error) {
  if (error.IsTimeout()) return "no answer within 5 s";
  if (error.IsEndOfStream()) return "the service closed the connection";
  return std::string(error.Text());
}

}  // namespace

int RunPing(const PingOptions& options) {
  const std::string where = Describe(options.endpoint);
  LineClient client;
  if (auto error = client.Connect(options.endpoint.host, options.endpoint.port, kAnswerTimeout)) {
    return Fail(fmt::format("cannot connect to {}: {}", where, Explain(error)));
  }
  auto greeting = client.ReadLine(kAnswerTimeout);
  if (greeting.error) {
    return Fail(fmt::format("no greeting from {}: {}", where, Explain(greeting.error)));
  }
  if (auto error = PrintLineAsJson(greeting.line)) return Fail(error.Text());

  const std::string ping = ipc::Codec().Encode(ipc::Payload{ipc::CommandPing, std::nullopt}).value;
  for (int sequence = 1; sequence <= options.count; ++sequence) {
    const auto start = Clock::now();
    Error error = client.Write(ping, kAnswerTimeout);
    if (!error) error = AwaitPong(client, start + kAnswerTimeout);
    if (error) return Fail(fmt::format("ping {} to {}: {}", sequence, where, Explain(error)));
    const std::chrono::duration<double, std::milli> round_trip = Clock::now() - start;
    fmt::print("pong {} from {}: {:.3f} ms\n", sequence, where, round_trip.count());
    std::fflush(stdout);
  }
  return kExitOk;
}

}  // namespace sb::cli
