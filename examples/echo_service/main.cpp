// The echo service: Switchboard's handshake and ping, command 1000, which
// sends its payload back, and command 1001, which tells the client its name
// and address. Usage: echo_service [PORT] (default 23092).
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include <asio/io_context.hpp>

#include "echo_broker.h"
#include "lib/infrastructure/execution/batch.h"
#include "lib/infrastructure/execution/process_end.h"
#include "lib/infrastructure/execution/signals.h"
#include "lib/infrastructure/memory/heap.h"
#include "lib/infrastructure/ipc/protocol.h"
#include "lib/infrastructure/logging/logger.h"
#include "service/service.h"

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
  sb::logging::Global().Info().Uint("port", port).Msg("Starting echo service");
  sb::memory::ReturnLargeBlocksWhenFreed();
}

// One thread runs everything. The application's signal handler turns Ctrl+C
// (SIGINT) into an orderly stop, and the process then ends with status 0.
[[noreturn]] void RunService(std::uint16_t port) {
  asio::io_context io(1);
  auto root = sb::execution::NewLifecycle(io.get_executor());
  // The brokers belong to the root lifecycle, as the service's own do.
  sb::ipc::BrokerFactory brokers = [root](const std::string& address, std::weak_ptr<sb::ipc::Writer> writer) {
    return echo::NewEchoBroker(address, std::move(writer), root);
  };
  auto service = sb::service::NewService(port, root, std::move(brokers));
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
