#include "lib/infrastructure/execution/retry.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "lib/infrastructure/execution/execution_testing.h"
#include "lib/infrastructure/execution/flow_testing.h"

namespace sb::execution {
namespace {

// A runnable whose Run returns at once, counting its runs.
class CountingRunnable final : public Runnable {
 public:
  explicit CountingRunnable(std::shared_ptr<execution::Lifecycle> lifecycle)
      : lifecycle_(std::move(lifecycle)) {}
  std::shared_ptr<execution::Lifecycle> Lifecycle() override { return lifecycle_; }
  logging::Logger Logger() override { return logging::NewLogger("counted"); }
  asio::awaitable<void> Run() override {
    ++runs;
    co_return;
  }
  int runs = 0;

 private:
  std::shared_ptr<execution::Lifecycle> lifecycle_;
};

std::shared_ptr<Batch> BatchOfOneFlow(const std::shared_ptr<Lifecycle>& root) {
  auto batch = NewStandaloneBatch(logging::NewLogger("comm"), root);
  batch->Add({WaitingFlow(logging::NewLogger("f1"), batch->Lifecycle())});
  return batch;
}

class RetryTest : public ExecutionTest {
 protected:
  std::shared_ptr<Lifecycle> root_ = NewLifecycle(io_.get_executor());
};

TEST_F(RetryTest, CountLimitsTheRunsAndReadsZeroAfterwards) {
  struct Case {
    std::int64_t count;
    int runs;
  };
  for (const Case& c : {Case{3, 3}, Case{0, 0}, Case{-5, 0}}) {
    auto runnable = std::make_shared<CountingRunnable>(root_);
    auto count = std::make_shared<std::int64_t>(c.count);
    Run([&]() -> asio::awaitable<void> {
      auto cancel = Retry(count)(runnable);
      EXPECT_TRUE(co_await Eventually([&count] { return *count == 0; }));
      co_await cancel();  // after the count is used up: returns at once
    }());
    EXPECT_EQ(runnable->runs, c.runs) << c.count;
    EXPECT_EQ(*count, 0) << c.count;
  }
  ExpectInOrder({"Starting", "No more retries", "Retry disabled"});
}

TEST_F(RetryTest, WithoutCountRunsUntilCancelledAndCancelTwiceReturns) {
  auto runnable = std::make_shared<CountingRunnable>(root_);
  CancelFunc cancel = Retry()(runnable);
  int runs = 0;
  Run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await Eventually([&runnable] { return runnable->runs > 10; }));
    co_await cancel();
    runs = runnable->runs;
    co_await cancel();
  }());
  // Run has let every task that was still ready end: no run came after the cancel.
  EXPECT_EQ(runnable->runs, runs);
  EXPECT_EQ(Count("No more retries"), 0u);
  ExpectInOrder({"Retrying", "Retry finished", "Cancelling retry strategy",
                 "Waiting for retry strategy to finish"});
}

// With a pause of an hour after the immediate rerun, only the cancel can end
// the wait, and it ends it at once.
TEST_F(RetryTest, PauseSpacesQuickFailuresAndCancelCutsItShort) {
  auto runnable = std::make_shared<CountingRunnable>(root_);
  const std::chrono::milliseconds hour = std::chrono::hours(1);
  CancelFunc cancel = Retry(nullptr, RetryPause{.first = hour, .longest = hour, .served = hour})(runnable);
  Run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await Eventually([&runnable] { return runnable->runs == 2; }));
  }());
  // Run has let every ready task go on: the strategy now waits out its pause.
  EXPECT_EQ(runnable->runs, 2);
  Run([&]() -> asio::awaitable<void> {
    co_await cancel();
    EXPECT_TRUE(co_await Eventually([this] { return Count("Retry disabled") == 1; }));
  }());
  EXPECT_EQ(runnable->runs, 2);
}

TEST_F(RetryTest, CancelDuringABatchRunStopsItAndStartsNoOther) {
  auto batch = BatchOfOneFlow(root_);
  CancelFunc cancel = Retry()(batch);
  RunReadyTasks();  // the batch has started and now waits for its exit
  Run(cancel());
  EXPECT_EQ(Count("Starting flows"), 1u);
  EXPECT_EQ(Count("Flows stopped"), 1u);
  ExpectInOrder({"Cancelling retry strategy", "Received exit", "Stopping app flow module=f1",
                 "Flows stopped", "Retry strategy finished"});
}

// Whenever the cancel comes, also between the marking of a run and the
// batch's subscription, it returns and leaves no run behind.
TEST_F(RetryTest, CancelAtAnyPointOfARunReturns) {
  for (int steps = 0; steps < 40; ++steps) {
    auto batch = BatchOfOneFlow(root_);
    Run([&]() -> asio::awaitable<void> {
      auto cancel = Retry()(batch);
      for (int i = 0; i < steps; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      co_await cancel();
    }());
    EXPECT_EQ(Count("Starting flows"), Count("Flows stopped")) << steps;
  }
}

}  // namespace
}  // namespace sb::execution
