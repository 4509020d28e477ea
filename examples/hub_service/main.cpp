// The hub service: Switchboard's handshake and ping, and a publish/subscribe
// hub between its clients (hub_broker.h). Usage: hub_service [PORT] (default 23092).
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

#include "hub_broker.h"
#include "service/service.h"
#include "subscriptions.h"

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

// Runs until Ctrl+C (SIGINT), which stops it in order with status 0. One
// thread runs everything, the brokers and the table they share among them.
int main(int argc, char* argv[]) {
  const std::optional<std::uint16_t> port = ParsePort(argc, argv);
  if (!port) {
    std::fprintf(stderr, "Usage: %s [PORT]\n", argv[0]);
    return 2;
  }
  sb::service::RunService({.port = *port}, [port](const sb::service::ServiceContext& service) {
    sb::logging::Global().Info().Uint("port", *port).Msg("Starting hub service");
    auto subscriptions = std::make_shared<hub::Subscriptions>();
    return [service, subscriptions](const std::string& address, std::weak_ptr<sb::ipc::Writer> writer) {
      return hub::NewHubBroker(address, std::move(writer), service.lifecycle, service.directory, subscriptions);
    };
  });
}
