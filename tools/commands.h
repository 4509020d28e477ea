#pragma once

#include "tools/cli_options.h"

namespace sb::cli {

// Exit statuses of the tool.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // no connection, no answer, or a bad answer
inline constexpr int kExitUsage = 2;

int RunPing(const PingOptions& options);
int RunSend(const SendOptions& options);
int RunBench(const BenchOptions& options);
int RunWatch(const WatchOptions& options);

}  // namespace sb::cli
