/*
 * Turns the command line into a parsed request and runs the command it asks for, whose result
 * becomes the exit status.
 */
#include <cstdio>
#include <span>
#include <variant>

#include "lib/infrastructure/execution/signals.h"
#include "tools/cli_options.h"
#include "tools/commands.h"

namespace {

// std::visit needs an overload for every alternative of the parsed command line, so a new command
// does not compile until it is handled here. Help that was asked for goes to standard output with
// success; a usage error goes to standard error with its own exit code.
struct Dispatch final {
  int operator()(const sb::cli::PingOptions& options) const { return sb::cli::RunPing(options); }
  int operator()(const sb::cli::SendOptions& options) const { return sb::cli::RunSend(options); }
  int operator()(const sb::cli::BenchOptions& options) const { return sb::cli::RunBench(options); }
  int operator()(const sb::cli::WatchOptions& options) const { return sb::cli::RunWatch(options); }
  int operator()(const sb::cli::HelpRequest& help) const {
    std::fputs(help.text.c_str(), stdout);
    return sb::cli::kExitOk;
  }
  int operator()(const sb::cli::UsageError& usage) const {
    std::fprintf(stderr, "%s\n", usage.message.c_str());
    return sb::cli::kExitUsage;
  }
};

}  // namespace

int main(int argc, char* argv[]) {
  // A service that has gone away must show as a write error, not end the tool.
  sb::execution::IgnoreBrokenPipes();
  // Leaves out the program name, so the parser's first argument is the command.
  const std::span<const char* const> args(argv + 1, static_cast<std::size_t>(argc - 1));
  return std::visit(Dispatch{}, sb::cli::ParseCommandLine(args));
}
