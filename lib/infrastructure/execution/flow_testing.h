#pragma once

#include <memory>

#include "lib/infrastructure/execution/flow.h"

namespace sb::execution {

inline asio::awaitable<void> waitForStop(std::weak_ptr<Flow> weak) {
  auto stop = co_await weak.lock()->StopRequest()->Subscribe();
  co_await stop.Queue().Receive();
  co_await stop.Unsubscribe();
}

// A flow whose body waits for its stop request, for tests and benchmarks.
inline std::shared_ptr<Flow> WaitingFlow(const logging::Logger& logger,
                                         const std::shared_ptr<Lifecycle>& lifecycle) {
  auto holder = std::make_shared<std::weak_ptr<Flow>>();
  auto flow = NewFlow(logger, lifecycle, [holder] { return waitForStop(*holder); });
  *holder = flow;
  return flow;
}

}  // namespace sb::execution
