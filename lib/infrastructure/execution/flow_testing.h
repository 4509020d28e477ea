#pragma once

#include <memory>

#include "lib/infrastructure/execution/flow.h"

namespace sb::execution {

// A flow whose body waits for its stop request, for tests and benchmarks.
class WaitingFlowComponent final : public FlowBase<WaitingFlowComponent> {
 private:
  asio::awaitable<void> Run() override {
    const auto self = shared_from_this();
    co_await WaitForStopRequest(StopRequest());
  }
};

inline std::shared_ptr<Flow> WaitingFlow(const logging::Logger& logger,
                                         const std::shared_ptr<Lifecycle>& lifecycle) {
  return WaitingFlowComponent::Make(logger, lifecycle);
}

}  // namespace sb::execution
