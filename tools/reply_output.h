#pragma once

#include <string>
#include <string_view>

#include "lib/infrastructure/errors/error.h"
#include "tools/cli_options.h"

namespace sb::cli {

// "host:port", with brackets around an IPv6 address.
std::string Describe(const Endpoint& endpoint);

// Writes "switchboard-cli: <message>" to standard error and returns kExitFailure.
int Fail(std::string_view message);

// Prints one line from the service as JSON on standard output; a line that
// does not decode is an error.
Error PrintLineAsJson(const std::string& line);

}  // namespace sb::cli
