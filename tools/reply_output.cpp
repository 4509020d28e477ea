/*
 * Holds the wording that the commands share: payloads go to standard output as JSON lines and
 * failures to standard error, so a script can read one without the other.
 */
#include "tools/reply_output.h"

#include <cstdio>

#include <fmt/format.h>

#include "lib/infrastructure/logging/json_field.h"
#include "tools/commands.h"
#include "tools/json_payload.h"

namespace sb::cli {

std::string Describe(const Endpoint& endpoint) {
  // Host names and IPv4 addresses have no colon; ::1 with port 4000 becomes [::1]:4000.
  if (endpoint.host.find(':') != std::string::npos) {
    return fmt::format("[{}]:{}", endpoint.host, endpoint.port);
  }
  return fmt::format("{}:{}", endpoint.host, endpoint.port);
}

// Returning the status lets a coroutine report and finish in one `co_return Fail(...)`.
int Fail(std::string_view message) {
  fmt::print(stderr, "switchboard-cli: {}\n", message);
  return kExitFailure;
}

std::string ConnectFailure(std::string_view where, const client::ClientError& error) {
  if (error.Code() == client::ErrorCode::kGreeting) return fmt::format("no greeting from {}: {}", where, error.Text());
  return fmt::format("cannot connect to {}: {}", where, error.Text());
}

void PrintPayloadAsJson(const ipc::Payload& payload) {
  fmt::print("{}\n", logging::CompactJson(PayloadToJson(payload)));
  // A watcher of a long `send` should see each reply as it comes.
  std::fflush(stdout);
}

}  // namespace sb::cli
