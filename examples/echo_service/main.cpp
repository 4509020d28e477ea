// The echo service: Switchboard's handshake and ping, command 1000, which
// sends its payload back, and command 1001, which tells the client its name
// and address. Usage: echo_service [PORT] (default 23092).
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "echo_broker.h"
#include "service/service.h"

namespace {

std::optional<std::uint16_t> ParsePort(int argc, char* argv[]) {
  if (argc == 1) return sb::ipc::kDefaultPort;
  if (argc != 2) return std::nullopt;
  const std::string_view text = argv[1];
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port == 0) return std::nullopt;
  return port;
}

}  // namespace

// Runs until Ctrl+C (SIGINT), which stops it in order with status 0.
int main(int argc, char* argv[]) {
  const std::optional<std::uint16_t> port = ParsePort(argc, argv);
  if (!port) {
    std::fprintf(stderr, "Usage: %s [PORT]\n", argv[0]);
    return 2;
  }
  sb::service::RunService({.port = *port}, [port](const sb::service::ServiceContext& service) {
    sb::logging::Global().Info().Uint("port", *port).Msg("Starting echo service");
    // The brokers belong to the root lifecycle, as the service's own do.
    return [root = service.lifecycle](const std::string& address, std::weak_ptr<sb::ipc::Writer> writer) {
      return echo::NewEchoBroker(address, std::move(writer), root);
    };
  });
}
