#include <cstdio>
#include <variant>

#include <asio/io_context.hpp>

#include "command_line.h"
#include "lib/infrastructure/execution/batch.h"
#include "lib/infrastructure/memory/heap.h"
#include "lib/infrastructure/execution/process_end.h"
#include "lib/infrastructure/execution/signals.h"
#include "lib/infrastructure/logging/logger.h"
#include "open_file_limit.h"
#include "service/service.h"
#include "short_version.h"

namespace {

void StartUp(const sb::CommandLine& options) {
  // A reader that closes standard output must not end the service: a failed
  // write of a log line is reported on standard error and the service goes on.
  sb::execution::IgnoreBrokenPipes();
  sb::logging::Configure(options.level);
  sb::logging::Global().Info().Str("version", sb::ShortVersion()).Msg("Starting Switchboard");
  sb::RaiseOpenFileLimit();
  sb::memory::ReturnLargeBlocksWhenFreed();
}

[[noreturn]] void RunService(std::uint64_t port) {
  asio::io_context io(1);
  auto root = sb::execution::NewLifecycle(io.get_executor());
  auto service = sb::service::NewService(port, root);
  auto app = sb::execution::NewApp(root, {service});
  sb::execution::RunToProcessEnd(io, app->Run());
}

}  // namespace

int main(int argc, char* argv[]) {
  const auto parsed = sb::ParseCommandLine({argv, static_cast<std::size_t>(argc)});
  if (const auto* exit = std::get_if<sb::CommandLineExit>(&parsed)) {
    std::fwrite(exit->error_output.data(), 1, exit->error_output.size(), stderr);
    return exit->code;
  }
  const auto& options = std::get<sb::CommandLine>(parsed);
  StartUp(options);
  RunService(options.port);
}
