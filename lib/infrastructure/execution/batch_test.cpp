#include "lib/infrastructure/execution/batch.h"

#include <stdexcept>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "lib/infrastructure/execution/execution_testing.h"
#include "lib/infrastructure/execution/flow_testing.h"

namespace sb::execution {
namespace {

asio::awaitable<void> runAndMark(std::shared_ptr<Runnable> runnable, bool* done) {
  co_await runnable->Run();
  *done = true;
}

class BatchTest : public ExecutionTest {
 protected:
  std::shared_ptr<Lifecycle> root_ = NewLifecycle(io_.get_executor());
};

TEST_F(BatchTest, AppStartsSignalHandlerFirstAndStopsItLast) {
  auto app = NewApp(root_, {WaitingFlow(logging::NewLogger("f1"), root_),
                            WaitingFlow(logging::NewLogger("f2"), root_)});
  Run([](std::shared_ptr<App> app) -> asio::awaitable<void> {
    asio::co_spawn(co_await asio::this_coro::executor,
                   [](std::shared_ptr<App> app) -> asio::awaitable<void> {
                     co_await Settle();
                     co_await app->Lifecycle()->Exit()->Publish(2);
                   }(app),
                   asio::detached);
    co_await app->Run();
  }(app));
  ExpectInOrder({"Starting flows module=app", "Starting app flow module=\"process signal handler\"",
                 "Starting app flow module=f1", "Starting app flow module=f2",
                 "Received exit module=app", "Stopping application flows",
                 "Stopping app flow module=f2", "App flow stopped module=f2",
                 "Stopping app flow module=f1", "App flow stopped module=f1",
                 "Stopping app flow module=\"process signal handler\"",
                 "Disabling process signal handler",
                 "App flow stopped module=\"process signal handler\"",
                 "Application flows stopped", "Flows stopped module=app"});
}

asio::awaitable<void> throwAtOnce() {
  throw std::runtime_error("body broke");
  co_return;
}

TEST_F(BatchTest, FlowWhoseBodyThrowsEndsTheBatchWithItsError) {
  auto batch = NewStandaloneBatch(logging::NewLogger("comm"), root_);
  batch->Add({WaitingFlow(logging::NewLogger("f1"), batch->Lifecycle()),
              NewFlow(logging::NewLogger("f2"), batch->Lifecycle(), throwAtOnce)});
  Run(batch->Run());
  ExpectInOrder({"Received error error=\"body broke\" module=comm", "Received exit module=comm",
                 "Stopping app flow module=f2", "Stopping app flow module=f1",
                 "App flow stopped module=f1", "Flows stopped module=comm"});
}

TEST_F(BatchTest, EveryExitCodeEndsTheBatchAndItCanRunAgain) {
  auto batch = NewStandaloneBatch(logging::NewLogger("comm"), root_);
  batch->Add({WaitingFlow(logging::NewLogger("f1"), batch->Lifecycle())});
  for (std::int64_t code : {-1, 0, 1, 2}) {
    Run([](std::shared_ptr<Batch> batch, std::int64_t code) -> asio::awaitable<void> {
      bool done = false;
      asio::co_spawn(co_await asio::this_coro::executor, runAndMark(batch, &done), asio::detached);
      co_await Settle();
      EXPECT_FALSE(done);
      co_await batch->Lifecycle()->Exit()->Publish(code);
      co_await SettleUntil([&done] { return done; });
    }(batch, code));
  }
  EXPECT_EQ(Count("Starting app flow module=f1"), 4u);
  EXPECT_EQ(Count("Received exit"), 4u);
}

TEST_F(BatchTest, ErrorBecomesExitCodeOne) {
  auto batch = NewStandaloneBatch(logging::NewLogger("comm"), root_);
  batch->Add({WaitingFlow(logging::NewLogger("f1"), batch->Lifecycle()),
              WaitingFlow(logging::NewLogger("f2"), batch->Lifecycle())});
  Run([](std::shared_ptr<Batch> batch) -> asio::awaitable<void> {
    auto exits = co_await batch->Lifecycle()->Exit()->Subscribe();
    bool done = false;
    asio::co_spawn(co_await asio::this_coro::executor, runAndMark(batch, &done), asio::detached);
    co_await Settle();
    co_await batch->Lifecycle()->Error()->Publish(Error("listen failed"));
    EXPECT_EQ(co_await exits.Queue().Receive(), 1);
    co_await exits.Unsubscribe();
    co_await SettleUntil([&done] { return done; });
  }(batch));
  ExpectInOrder({"Received error error=\"listen failed\" module=comm", "Received exit",
                 "Stopping app flow module=f2", "Stopping app flow module=f1", "Flows stopped"});
}

TEST_F(BatchTest, EmptyBatchEndsOnCancelledTokenThroughExitCodeZero) {
  auto batch = NewStandaloneBatch(logging::NewLogger("comm"), root_);
  Run([](std::shared_ptr<Batch> batch) -> asio::awaitable<void> {
    bool done = false;
    asio::co_spawn(co_await asio::this_coro::executor, runAndMark(batch, &done), asio::detached);
    co_await Settle();
    batch->Lifecycle()->CancelContext()();
    co_await SettleUntil([&done] { return done; });
  }(batch));
  ExpectInOrder({"Starting flows", "Received context done", "Received exit",
                 "Stopping application flows", "Application flows stopped", "Flows stopped"});
}

TEST_F(BatchTest, StandaloneBatchAndItsParentEndOnlyOnTheirOwnExits) {
  auto parent = NewStandaloneBatch(logging::NewLogger("parent"), root_);
  auto child = NewStandaloneBatch(logging::NewLogger("child"), parent->Lifecycle());
  Run([](std::shared_ptr<Batch> parent, std::shared_ptr<Batch> child) -> asio::awaitable<void> {
    bool parentDone = false, childDone = false;
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, runAndMark(parent, &parentDone), asio::detached);
    asio::co_spawn(ex, runAndMark(child, &childDone), asio::detached);
    co_await Settle();
    co_await parent->Lifecycle()->Exit()->Publish(1);
    co_await SettleUntil([&parentDone] { return parentDone; });
    EXPECT_FALSE(childDone);
    parentDone = false;
    asio::co_spawn(ex, runAndMark(parent, &parentDone), asio::detached);
    co_await Settle();
    co_await child->Lifecycle()->Exit()->Publish(1);
    co_await SettleUntil([&childDone] { return childDone; });
    EXPECT_FALSE(parentDone);
    co_await parent->Lifecycle()->Exit()->Publish(1);
    co_await SettleUntil([&parentDone] { return parentDone; });
  }(parent, child));
}

}  // namespace
}  // namespace sb::execution
