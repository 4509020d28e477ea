/*
 * Parses the command line, then either exits with the parser's message and code or runs the
 * service on the given port and log level.
 */
#include <cstdio>
#include <variant>

#include "command_line.h"
#include "lib/infrastructure/logging/logger.h"
#include "service/service.h"
#include "short_version.h"

namespace {

// Every client gets the service's own broker; the limits are the kit's defaults.
[[noreturn]] void Run(const sb::CommandLine& options) {
  const sb::service::ServiceOptions service{.port = options.port, .level = options.level};
  sb::service::RunService(service, [](const sb::service::ServiceContext& context) {
    // RunService calls this once the log is set up, so the start line obeys the chosen level.
    sb::logging::Global().Info().Str("version", sb::ShortVersion()).Msg("Starting Switchboard");
    return sb::service::ServerBrokers(context);
  });
}

}  // namespace

int main(int argc, char* argv[]) {
  const auto parsed = sb::ParseCommandLine({argv, static_cast<std::size_t>(argc)});
  if (const auto* exit = std::get_if<sb::CommandLineExit>(&parsed)) {
    // Written by length, so the text needs no terminating null and is not read as a format.
    std::fwrite(exit->error_output.data(), 1, exit->error_output.size(), stderr);
    return exit->code;
  }
  // Run does not return: the process ends inside RunService, so main needs no exit code here.
  Run(std::get<sb::CommandLine>(parsed));
}
