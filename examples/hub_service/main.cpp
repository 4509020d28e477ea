// The hub service: Switchboard's handshake and ping, and a publish/subscribe
// hub between its clients (hub_broker.h). Usage: hub_service [PORT] (default 23092).
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

#include <asio/io_context.hpp>

#include "hub_broker.h"
#include "lib/infrastructure/execution/batch.h"
#include "lib/infrastructure/execution/process_end.h"
#include "lib/infrastructure/execution/signals.h"
#include "lib/infrastructure/ipc/directory.h"
#include "lib/infrastructure/ipc/protocol.h"
#include "lib/infrastructure/logging/logger.h"
#include "lib/infrastructure/memory/heap.h"
#include "service/service.h"
#include "subscriptions.h"

namespace {

constexpr sb::logging::LogLevel kInfo = 2;

std::optional<std::uint16_t> ParsePort(int argc, char* argv[]) {
  if (argc == 1) return sb::ipc::kDefaultPort;
  if (argc != 2) return std::nullopt;
  const std::string_view text = argv[1];
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port == 0) return std::nullopt;
  return port;
}

void StartUp(std::uint16_t port) {
  // A reader that closes standard output must not end the service.
  sb::execution::IgnoreBrokenPipes();
  sb::logging::Configure(kInfo);
  sb::logging::Global().Info().Uint("port", port).Msg("Starting hub service");
  sb::memory::ReturnLargeBlocksWhenFreed();
}

// One thread runs everything, the brokers and the table they share among
// them. The application's signal handler turns Ctrl+C (SIGINT) into an
// orderly stop, and the process then ends with status 0.
[[noreturn]] void RunService(std::uint16_t port) {
  asio::io_context io(1);
  auto root = sb::execution::NewLifecycle(io.get_executor());
  // The service puts every client into the directory, where brokers find each other.
  auto directory = sb::ipc::NewDirectory();
  auto subscriptions = std::make_shared<hub::Subscriptions>();
  sb::ipc::BrokerFactory brokers = [root, directory, subscriptions](const std::string& address,
                                                                    std::weak_ptr<sb::ipc::Writer> writer) {
    return hub::NewHubBroker(address, std::move(writer), root, directory, subscriptions);
  };
  auto service = sb::service::NewService(port, root, std::move(brokers), directory);
  auto app = sb::execution::NewApp(root, {service});
  sb::execution::RunToProcessEnd(io, app->Run());
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::optional<std::uint16_t> port = ParsePort(argc, argv);
  if (!port) {
    std::fprintf(stderr, "Usage: %s [PORT]\n", argv[0]);
    return 2;
  }
  StartUp(*port);
  RunService(*port);
}
