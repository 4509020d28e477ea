/*
 * Runs a list of flows as one unit: it subscribes to the lifecycle's exits and errors, starts the
 * flows in order, waits in watch for an exit code and then stops them in reverse. An error or a
 * cancelled token does not end the wait directly but is published as an exit code that comes back
 * through the subscription. Each run makes its own subscriptions, so the same batch can run again
 * with the same flows. The app is a thin wrapper around such a batch.
 */
#include "lib/infrastructure/execution/batch.h"

#include <cstdint>

#include "lib/infrastructure/execution/signal_handler.h"

namespace sb::execution {
namespace {

class batch final : public Batch {
 public:
  batch(std::shared_ptr<execution::Lifecycle> lifecycle, logging::Logger logger)
      : lifecycle_(std::move(lifecycle)), logger_(std::move(logger)) {}

  void Add(std::vector<std::shared_ptr<Flow>> flows) override {
    flows_.insert(flows_.end(), flows.begin(), flows.end());
  }
  std::shared_ptr<execution::Lifecycle> Lifecycle() override { return lifecycle_; }
  logging::Logger Logger() override { return logger_; }

  asio::awaitable<void> Run() override {
    logger_.Debug().Msg("Starting flows");
    co_await runFlows();
    logger_.Debug().Msg("Flows stopped");
  }

 private:
  asio::awaitable<void> runFlows() {
    // Both subscriptions come before the first Start, so that an error or exit published by a flow
    // as it starts finds a listener.
    auto exits = co_await lifecycle_->Exit()->Subscribe();
    auto errors = co_await lifecycle_->Error()->Subscribe();
    for (const auto& flow : flows_) flow->Start();
    co_await watch(exits, errors);
    logger_.Info().Msg("Stopping application flows");
    const std::vector<std::shared_ptr<Flow>> reversed(flows_.rbegin(), flows_.rend());
    for (const auto& flow : reversed) {
      // Each flow has fully stopped before the next is told to, so a flow can rely on those
      // started before it until its own end.
      auto wait = co_await flow->Stop();
      co_await wait->Wait();
    }
    logger_.Info().Msg("Application flows stopped");
    co_await errors.Unsubscribe();
    co_await exits.Unsubscribe();
  }

  // Every way of ending goes through the exit channel: an error becomes exit
  // code 1, a cancelled token exit code 0.
  asio::awaitable<void> watch(const async::Subscription<std::int64_t>& exits,
                              const async::Subscription<sb::Error>& errors) {
    auto token = lifecycle_->Context();
    // A closed done channel stays ready, so once reported it must leave the select; otherwise it
    // could fire again on every pass and publish 0 each time.
    bool tokenReported = false;
    for (;;) {
      async::RecvCase<sb::Error> error(errors.Queue());
      async::RecvCase<async::Unit> done(token->Done());
      async::RecvCase<std::int64_t> exit(exits.Queue());
      // The two-case select numbers exit as 1, which is mapped to 2 here so that the branches
      // below read the same index in both forms.
      const std::size_t fired =
          tokenReported ? (co_await async::Select(error, exit) == 0 ? 0 : 2)
                        : co_await async::Select(error, done, exit);
      if (fired == 0) {
        logger_.Error().Err(error.value.value_or(sb::Error())).Msg("Received error");
        // The loop goes on after this: the published 1 arrives in the exits queue and ends the
        // wait on a later pass.
        co_await lifecycle_->Exit()->Publish(1);
      } else if (fired == 1) {
        logger_.Info().Msg("Received context done");
        tokenReported = true;
        co_await lifecycle_->Exit()->Publish(0);
      } else {
        logger_.Info().Msg("Received exit");
        co_return;
      }
    }
  }

  std::shared_ptr<execution::Lifecycle> lifecycle_;
  std::vector<std::shared_ptr<Flow>> flows_;
  logging::Logger logger_;
};

class app final : public App {
 public:
  explicit app(std::shared_ptr<Batch> b) : batch_(std::move(b)) {}
  std::shared_ptr<execution::Lifecycle> Lifecycle() override { return batch_->Lifecycle(); }
  asio::awaitable<void> Run() override { return batch_->Run(); }

 private:
  std::shared_ptr<Batch> batch_;
};

}  // namespace

// Flows for this batch must be built on its own Lifecycle(), the fork, since that is where watch
// listens.
std::shared_ptr<Batch> NewStandaloneBatch(logging::Logger logger,
                                          const std::shared_ptr<execution::Lifecycle>& lifecycle) {
  return std::make_shared<batch>(lifecycle->ForkStandalone(), std::move(logger));
}

std::shared_ptr<App> NewApp(std::shared_ptr<execution::Lifecycle> lifecycle,
                            std::vector<std::shared_ptr<Flow>> flows) {
  logging::Logger logger = logging::NewLogger("app");
  // Takes a copy of the lifecycle pointer, so it has to come before the move into the batch.
  auto handler = NewSignalHandler(lifecycle);
  auto b = std::make_shared<batch>(std::move(lifecycle), std::move(logger));
  // Added first, the handler starts before the given flows and, through the reverse order, stops
  // after them.
  b->Add({handler});
  b->Add(std::move(flows));
  return std::make_shared<app>(std::move(b));
}

}  // namespace sb::execution
