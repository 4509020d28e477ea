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

class signalHandler final : public FlowBase<signalHandler, SignalHandler> {
 private:
  asio::awaitable<void> Run() override {
    const auto self = shared_from_this();
    Logger().Info().Msg("Enabling process signal handler");
    auto queue = Chan<int>::Make(1);
    auto forwarder = std::make_shared<signalForwarder>(Lifecycle()->Executor(), queue);
    forwarder->Start();
    auto stop = co_await StopRequest()->Subscribe();
    for (;;) {
      async::RecvCase<int> signal(*queue);
      async::RecvCase<bool> request(stop.Queue());
      if (co_await async::Select(signal, request) == 1) break;
      co_await publish(*findSignal(*signal.value));
    }
    Logger().Debug().Msg("Disabling process signal handler");
    co_await stop.Unsubscribe();
    forwarder->Stop();
    queue->Close();
  }

  asio::awaitable<void> publish(const HandledSignal& handled) {
    Logger()
        .Info()
        .Str("signal", handled.text)
        .Int("exitCode", handled.exitCode)
        .Msg("Received signal, triggering shutdown");
    co_await Lifecycle()->Exit()->Publish(handled.exitCode);
  }
};

}  // namespace

std::shared_ptr<SignalHandler> NewSignalHandler(std::shared_ptr<execution::Lifecycle> lifecycle) {
  return signalHandler::Make(logging::NewLogger("process signal handler"), std::move(lifecycle));
}

}  // namespace sb::execution
