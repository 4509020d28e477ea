#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "lib/infrastructure/execution/batch.h"
#include "lib/infrastructure/execution/retry_pause.h"

namespace sb::execution {

// Returns once no run is in progress and none will start.
using CancelFunc = std::function<asio::awaitable<void>()>;
// Starts the retry loop for a runnable on a task of its own and returns its cancel function.
using Strategy = std::function<CancelFunc(std::shared_ptr<Runnable>)>;

// Runs a runnable again each time it returns, `*count` times in all, or
// without end when `count` is null. The count is the caller's and is shared
// by every strategy made from this call. Without `pause` the next run starts
// at once; with it, runs that keep failing quickly are spaced out, and a
// cancel cuts a pause short.
Strategy Retry(std::shared_ptr<std::int64_t> count = nullptr,
               std::optional<RetryPause> pause = std::nullopt);

}  // namespace sb::execution
