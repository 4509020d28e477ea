#include "tools/reply_output.h"

#include <cstdio>

#include <fmt/format.h>

#include "lib/infrastructure/ipc/message_codec.h"
#include "lib/infrastructure/logging/json_field.h"
#include "tools/commands.h"
#include "tools/json_payload.h"

namespace sb::cli {

std::string Describe(const Endpoint& endpoint) {
  if (endpoint.host.find(':') != std::string::npos) {
    return fmt::format("[{}]:{}", endpoint.host, endpoint.port);
  }
  return fmt::format("{}:{}", endpoint.host, endpoint.port);
}

int Fail(std::string_view message) {
  fmt::print(stderr, "switchboard-cli: {}\n", message);
  return kExitFailure;
}

Error PrintLineAsJson(const std::string& line) {
  auto [payload, error] = ipc::Codec().Decode(line);
  if (error) {
    const std::string_view text = std::string_view(line).substr(0, line.find('\n'));
    return Error(
        fmt::format("the service sent a line that does not decode ({}): {}", error.Text(), text));
  }
  fmt::print("{}\n", logging::CompactJson(PayloadToJson(payload)));
  // A watcher of a long `send` should see each reply as it comes.
  std::fflush(stdout);
  return {};
}

}  // namespace sb::cli
