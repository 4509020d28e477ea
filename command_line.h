#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "lib/infrastructure/ipc/protocol.h"
#include "lib/infrastructure/logging/logger.h"

namespace sb {

// The options of a valid command line.
struct CommandLine final {
  logging::LogLevel level = 2;
  std::uint64_t port = ipc::kDefaultPort;  // a port of 0 is already replaced by the default
};

// A command line that ends the process: help (code 0) or an invalid command
// line (code 2), with what goes to standard error.
struct CommandLineExit final {
  int code;
  std::string error_output;
};

// Reads -l and -p from argv[1...]; argv[0] names the program in the usage text.
std::variant<CommandLine, CommandLineExit> ParseCommandLine(std::span<const char* const> argv);

}  // namespace sb
