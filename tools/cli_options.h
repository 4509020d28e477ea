#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "lib/infrastructure/ipc/codec/payload.h"
#include "lib/infrastructure/ipc/protocol.h"

namespace sb::cli {

using Seconds = std::chrono::duration<double>;

struct Endpoint final {
  std::string host = "127.0.0.1";
  std::uint16_t port = ipc::kDefaultPort;
  // The name the tool's handshake gives each connection; none when empty.
  std::string name;
};

struct PingOptions final {
  Endpoint endpoint;
  int count = 1;
};

struct SendOptions final {
  Endpoint endpoint;
  ipc::Payload payload;
  // How long the tool waits for the next reply before it stops listening.
  Seconds timeout{2.0};
};

struct BenchOptions final {
  Endpoint endpoint;
  int connections = 1;
  Seconds duration{5.0};
};

struct WatchOptions final {
  Endpoint endpoint;
  // Sent once after the greeting, when given.
  std::optional<ipc::Payload> first;
};

// Help was asked for: `text` goes to standard output, exit status 0.
struct HelpRequest final {
  std::string text;
};

// The command line is wrong: `message` goes to standard error, exit status 2.
struct UsageError final {
  std::string message;
};

using ParsedCommandLine =
    std::variant<PingOptions, SendOptions, BenchOptions, WatchOptions, HelpRequest, UsageError>;

// Parses the arguments that follow the program name.
ParsedCommandLine ParseCommandLine(std::span<const char* const> args);

}  // namespace sb::cli
