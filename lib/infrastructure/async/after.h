#pragma once

#include <chrono>
#include <memory>

#include <asio/any_io_executor.hpp>

#include "lib/infrastructure/async/chan.h"

namespace sb::async {

// A channel that is closed once the delay has passed, to wait for a time as one case of a select.
std::shared_ptr<Chan<Unit>> After(const asio::any_io_executor& executor,
                                  std::chrono::steady_clock::duration delay);

}  // namespace sb::async
