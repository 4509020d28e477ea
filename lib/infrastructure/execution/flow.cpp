#include "lib/infrastructure/execution/flow.h"

#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <vector>

#include "lib/infrastructure/async/blocking_mutex.h"
#include "lib/infrastructure/async/spawn.h"
#include "lib/infrastructure/execution/exception_error.h"

namespace sb::execution {
namespace {

using async::Chan;
using async::Unit;

class flow final : public Flow, public std::enable_shared_from_this<flow> {
 public:
  flow(logging::SharedLogger logger, std::shared_ptr<execution::Lifecycle> lifecycle,
       FlowExecutionCallback callback)
      : lifecycle_(std::move(lifecycle)),
        stop_(async::NewChannelDispatcher<bool>(lifecycle_->Executor())),
        logger_(std::move(logger)),
        callback_(std::move(callback)) {}

  ~flow() override {
    for (std::uint64_t id : watchers_) lifecycle_->Context()->RemoveOnCancel(id);
  }

  std::shared_ptr<execution::Lifecycle> Lifecycle() override { return lifecycle_; }
  logging::Logger Logger() override { return logger_.Get(); }
  std::shared_ptr<async::ChannelSink<bool>> StopRequest() override {
    return std::make_shared<stopRequestSink>(shared_from_this());
  }

  void Start() override {
    Logger().Trace().Msg("Starting app flow");
    auto ended = Chan<Unit>::Make();
    {
      std::lock_guard lock(stop_cond_);
      run_ended_ = ended;
      stop_pending_ = false;
    }
    // After the run is marked: an already cancelled token stops this run.
    watchCancellation();
    async::Spawn(lifecycle_->Executor(), run(shared_from_this(), ended));
  }

  asio::awaitable<std::shared_ptr<FlowWait>> Stop() override {
    Logger().Trace().Msg("Stopping app flow");
    co_await requestStop();
    co_return std::make_shared<flowWait>(shared_from_this());
  }

 private:
  class flowWait final : public FlowWait {
   public:
    explicit flowWait(std::shared_ptr<flow> f) : flow_(std::move(f)) {}
    asio::awaitable<void> Wait() override { return flow_->waitForRunEnd(); }

   private:
    std::shared_ptr<flow> flow_;
  };

  // A body that subscribes only after the stop request of its run was
  // published still gets it, so a stop that races a start cannot hang.
  class stopRequestSink final : public async::ChannelSink<bool> {
   public:
    explicit stopRequestSink(std::shared_ptr<flow> f) : flow_(std::move(f)) {}
    asio::awaitable<async::Subscription<bool>> Subscribe() override {
      auto subscription = co_await flow_->stop_->Subscribe();
      if (flow_->stopPending()) {
        async::Spawn(flow_->lifecycle_->Executor(), redeliver(subscription));
      }
      co_return subscription;
    }

   private:
    // Out of memory, the queue is closed instead: the body sees the end all the same.
    static asio::awaitable<void> redeliver(async::Subscription<bool> subscription) {
      try {
        co_await subscription.Queue().Send(true);
      } catch (const std::bad_alloc&) {
        subscription.Queue().Close();
      }
    }
    std::shared_ptr<flow> flow_;
  };

  // Every stop request ends the cancellation watchers of the runs before it.
  asio::awaitable<void> requestStop() {
    std::vector<std::uint64_t> watchers;
    {
      std::lock_guard lock(stop_cond_);
      stop_pending_ = run_ended_ != nullptr;
      watchers.swap(watchers_);
    }
    for (std::uint64_t id : watchers) lifecycle_->Context()->RemoveOnCancel(id);
    co_await stop_->Publish(true);
  }

  bool stopPending() {
    std::lock_guard lock(stop_cond_);
    return stop_pending_;
  }

  // A body that throws ends its run all the same, and its batch hears of
  // the exception as of any other failure. One that runs out of memory ends
  // alone, logged: a broker's flow serves one connection, and its batch
  // serves them all.
  static asio::awaitable<void> run(std::shared_ptr<flow> self, std::shared_ptr<Chan<Unit>> ended) {
    Error failure;
    bool outOfMemory = false;
    try {
      co_await self->callback_();
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    } catch (...) {
      failure = ErrorFromException(std::current_exception());
    }
    {
      std::lock_guard lock(self->stop_cond_);
      if (self->run_ended_ == ended) self->run_ended_.reset();
      ended->Close();  // wakes every waiter
    }
    if (outOfMemory) self->Logger().Error().Msg("Out of memory, app flow stopped");
    try {
      if (failure) co_await self->lifecycle_->Error()->Publish(failure);
    } catch (const std::bad_alloc&) {  // the lifecycle's error channel has closed instead
    }
    self->Logger().Trace().Msg("App flow stopped");
  }

  // The cancellation watcher waits on the token without a task of its own: a
  // cancelled token publishes the stop request like Stop does, unlogged. It
  // holds the flow only weakly.
  void watchCancellation() {
    auto cancelled = [weak = weak_from_this()] {
      if (auto self = weak.lock()) {
        async::Spawn(self->lifecycle_->Executor(), publishCancellation(self));
      }
    };
    const std::uint64_t id = lifecycle_->Context()->OnCancel(std::move(cancelled));
    std::lock_guard lock(stop_cond_);
    if (id != 0) watchers_.push_back(id);
  }

  // Out of memory, the stop request has closed instead, which stops the run too.
  static asio::awaitable<void> publishCancellation(std::shared_ptr<flow> self) {
    try {
      co_await self->requestStop();
    } catch (const std::bad_alloc&) {
    }
  }

  asio::awaitable<void> waitForRunEnd() {
    std::shared_ptr<Chan<Unit>> ended;
    {
      std::lock_guard lock(stop_cond_);
      ended = run_ended_;
    }
    if (ended) co_await ended->Receive();
  }

  std::shared_ptr<execution::Lifecycle> lifecycle_;
  std::shared_ptr<async::ClosableChannelDispatcher<bool>> stop_;
  // Guards run_ended_ (set by Start, cleared and closed when that run ends),
  // stop_pending_ (a stop was requested during the current run) and watchers_
  // (the token callbacks of the cancellation watchers not yet ended).
  async::BlockingMutex stop_cond_;
  std::shared_ptr<Chan<Unit>> run_ended_;
  bool stop_pending_ = false;
  std::vector<std::uint64_t> watchers_;
  logging::SharedLogger logger_;
  FlowExecutionCallback callback_;
};

}  // namespace

asio::awaitable<std::optional<bool>> WaitForStopRequest(std::shared_ptr<async::ChannelSink<bool>> stopRequest) {
  auto stop = co_await stopRequest->Subscribe();
  stopRequest.reset();  // the subscription is all a long wait holds
  std::optional<bool> request = co_await stop.Queue().Receive();
  co_await stop.Unsubscribe();
  co_return request;
}

std::shared_ptr<Flow> NewFlow(logging::SharedLogger logger,
                              std::shared_ptr<execution::Lifecycle> lifecycle,
                              FlowExecutionCallback callback) {
  return std::make_shared<flow>(std::move(logger), std::move(lifecycle), std::move(callback));
}

}  // namespace sb::execution
