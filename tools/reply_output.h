#pragma once

#include <string>
#include <string_view>

#include "lib/client/client_error.h"
#include "lib/infrastructure/ipc/codec/payload.h"
#include "tools/cli_options.h"

namespace sb::cli {

// "host:port", with brackets around an IPv6 address.
std::string Describe(const Endpoint& endpoint);

// Writes "switchboard-cli: <message>" to standard error and returns kExitFailure.
int Fail(std::string_view message);

// Why a connection to `where` could not be opened, as the tool says it.
std::string ConnectFailure(std::string_view where, const client::ClientError& error);

// Prints one line from the service as JSON on standard output.
void PrintPayloadAsJson(const ipc::Payload& payload);

}  // namespace sb::cli
