#pragma once

#include <functional>
#include <memory>

#include <asio/awaitable.hpp>

#include "lib/infrastructure/async/channel_dispatcher.h"
#include "lib/infrastructure/execution/lifecycle.h"
#include "lib/infrastructure/logging/logger.h"

namespace sb::execution {

// The body of a flow. It is called once per Start; it must return the
// awaitable of a coroutine that owns what it uses (not a capturing coroutine
// lambda, whose captures would die with the callback object).
using FlowExecutionCallback = std::function<asio::awaitable<void>()>;

class FlowWait {
 public:
  virtual ~FlowWait() = default;
  // Returns once the flow's run has ended; at once when none is going on.
  virtual asio::awaitable<void> Wait() = 0;
};

class Flow {
 public:
  virtual ~Flow() = default;
  virtual std::shared_ptr<execution::Lifecycle> Lifecycle() = 0;
  virtual logging::Logger Logger() = 0;
  virtual void Start() = 0;
  virtual asio::awaitable<std::shared_ptr<FlowWait>> Stop() = 0;
  virtual std::shared_ptr<async::ChannelSink<bool>> StopRequest() = 0;
};

std::shared_ptr<Flow> NewFlow(logging::SharedLogger logger,
                              std::shared_ptr<execution::Lifecycle> lifecycle,
                              FlowExecutionCallback callback);

}  // namespace sb::execution
