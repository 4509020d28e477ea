#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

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

// Subscribes to the stop requests, takes one and unsubscribes. Returns what
// it took: empty when the requests were closed instead.
asio::awaitable<std::optional<bool>> WaitForStopRequest(std::shared_ptr<async::ChannelSink<bool>> stopRequest);

// The base of a component that is a flow: it holds the flow and forwards the
// flow's calls to it. `Interface` is Flow or an interface with the same calls
// (a broker's logger is the shared one). The body is the component's Run,
// reached through a weak pointer, so the flow never keeps the component
// alive; Run holds `self` (a shared_from_this() copy, its first local) instead.
template <typename Component, typename Interface = Flow>
class FlowBase : public Interface, public std::enable_shared_from_this<Component> {
 public:
  using LoggerType = decltype(std::declval<Interface&>().Logger());

  // Makes the component from `args`, then its flow.
  template <typename... Args>
  static std::shared_ptr<Component> Make(logging::SharedLogger logger, std::shared_ptr<execution::Lifecycle> lifecycle,
                                         Args&&... args) {
    auto component = std::make_shared<Component>(std::forward<Args>(args)...);
    FlowBase& base = *component;
    base.logger_ = logger;
    base.flow_ = NewFlow(std::move(logger), std::move(lifecycle),
                         [weak = std::weak_ptr<Component>(component)] { return body(weak); });
    return component;
  }

  std::shared_ptr<execution::Lifecycle> Lifecycle() override { return flow_->Lifecycle(); }
  LoggerType Logger() override {
    if constexpr (std::is_same_v<LoggerType, logging::SharedLogger>) {
      return *logger_;
    } else {
      return flow_->Logger();
    }
  }
  void Start() override { flow_->Start(); }
  asio::awaitable<std::shared_ptr<FlowWait>> Stop() override { return flow_->Stop(); }
  std::shared_ptr<async::ChannelSink<bool>> StopRequest() override { return flow_->StopRequest(); }

 protected:
  // The body of each run.
  virtual asio::awaitable<void> Run() = 0;

 private:
  // Run takes `self` before anything else can run, as the flow awaits it at once.
  static asio::awaitable<void> body(const std::weak_ptr<Component>& weak) {
    if (std::shared_ptr<FlowBase> component = weak.lock()) return component->Run();
    return nothingToRun();
  }
  static asio::awaitable<void> nothingToRun() { co_return; }

  std::shared_ptr<Flow> flow_;
  std::optional<logging::SharedLogger> logger_;  // the one the flow writes with
};

}  // namespace sb::execution
