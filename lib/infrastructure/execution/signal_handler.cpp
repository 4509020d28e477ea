#include "lib/infrastructure/execution/signal_handler.h"

#include <atomic>

#include <asio/signal_set.hpp>

#include "lib/infrastructure/execution/signals.h"

namespace sb::execution {
namespace {

using async::Chan;

// Delivers the handled signals into a queue until Stop. Every completion
// holds the forwarder, so the signal set outlives the run that made it; a
// signal whose completion was already queued when Stop came is dropped
// instead of waiting again on a set that has been handed back.
class signalForwarder final : public std::enable_shared_from_this<signalForwarder> {
 public:
  signalForwarder(const asio::any_io_executor& executor, std::shared_ptr<Chan<int>> queue)
      : signals_(executor), queue_(std::move(queue)) {}

  void Start() {
    for (const auto& handled : HandledSignals()) signals_.add(handled.number);
    arm();
  }

  // Gives the signals back to their default handling.
  void Stop() {
    stopped_ = true;
    signals_.clear();
    signals_.cancel();
  }

 private:
  // The platform never waits on the queue: a signal that finds it full is dropped.
  void arm() {
    signals_.async_wait([self = shared_from_this()](const std::error_code& error, int number) {
      if (error || self->stopped_) return;
      self->queue_->TrySend(number);
      self->arm();
    });
  }

  asio::signal_set signals_;
  std::shared_ptr<Chan<int>> queue_;
  std::atomic<bool> stopped_{false};
};

const HandledSignal* findSignal(int number) {
  for (const auto& handled : HandledSignals()) {
    if (handled.number == number) return &handled;
  }
  return nullptr;
}

class signalHandler final : public SignalHandler {
 public:
  explicit signalHandler(std::shared_ptr<execution::Lifecycle> lifecycle) {
    logging::Logger logger = logging::NewLogger("process signal handler");
    flow_ = NewFlow(logger, std::move(lifecycle), [this] { return run(flow_); });
  }

  std::shared_ptr<execution::Lifecycle> Lifecycle() override { return flow_->Lifecycle(); }
  logging::Logger Logger() override { return flow_->Logger(); }
  void Start() override { flow_->Start(); }
  asio::awaitable<std::shared_ptr<FlowWait>> Stop() override { return flow_->Stop(); }
  std::shared_ptr<async::ChannelSink<bool>> StopRequest() override { return flow_->StopRequest(); }

 private:
  static asio::awaitable<void> run(std::shared_ptr<Flow> flow) {
    const logging::Logger logger = flow->Logger();
    logger.Info().Msg("Enabling process signal handler");
    auto queue = Chan<int>::Make(1);
    auto forwarder = std::make_shared<signalForwarder>(flow->Lifecycle()->Executor(), queue);
    forwarder->Start();
    auto stop = co_await flow->StopRequest()->Subscribe();
    for (;;) {
      async::RecvCase<int> signal(*queue);
      async::RecvCase<bool> request(stop.Queue());
      if (co_await async::Select(signal, request) == 1) break;
      co_await publish(flow, *findSignal(*signal.value));
    }
    logger.Debug().Msg("Disabling process signal handler");
    co_await stop.Unsubscribe();
    forwarder->Stop();
    queue->Close();
  }

  static asio::awaitable<void> publish(const std::shared_ptr<Flow>& flow, const HandledSignal& handled) {
    flow->Logger()
        .Info()
        .Str("signal", handled.text)
        .Int("exitCode", handled.exitCode)
        .Msg("Received signal, triggering shutdown");
    co_await flow->Lifecycle()->Exit()->Publish(handled.exitCode);
  }

  std::shared_ptr<Flow> flow_;
};

}  // namespace

std::shared_ptr<SignalHandler> NewSignalHandler(std::shared_ptr<execution::Lifecycle> lifecycle) {
  return std::make_shared<signalHandler>(std::move(lifecycle));
}

}  // namespace sb::execution
