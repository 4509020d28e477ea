/*
 * Runs real batches on a test io_context and judges them mainly by their log lines. A typical test
 * starts the batch as a separate task, lets it reach its wait, then publishes an exit, an error or
 * a cancellation and waits for the run to end. The done flags are set only after Run returns, so
 * they show that the flows have stopped as well.
 */
#include "lib/infrastructure/execution/batch.h"

#include <stdexcept>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "lib/infrastructure/execution/execution_testing.h"
#include "lib/infrastructure/execution/flow_testing.h"

namespace sb::execution {
namespace {

// Takes the runnable by value, so the coroutine frame keeps the batch alive for the whole run; the
// flag behind `done` must outlive the task.
asio::awaitable<void> runAndMark(std::shared_ptr<Runnable> runnable, bool* done) {
  co_await runnable->Run();
  *done = true;
}

class BatchTest : public ExecutionTest {
 protected:
  // Parent of the standalone batches below; the app test uses it directly.
  std::shared_ptr<Lifecycle> root_ = NewLifecycle(io_.get_executor());
};

// The expected log shows the full nesting: handler, f1, f2 on the way up and f2, f1, handler on
// the way down, with each flow stopped before the next one is asked to stop.
TEST_F(BatchTest, AppStartsSignalHandlerFirstAndStopsItLast) {
  auto app = NewApp(root_, {WaitingFlow(logging::NewLogger("f1"), root_),
                            WaitingFlow(logging::NewLogger("f2"), root_)});
  const auto flowsStarted = Logged("Starting app flow module=f2");
  Run([&]() -> asio::awaitable<void> {
    // The publisher has to be a task of its own, because app->Run() below does not return until
    // the exit code arrives. It waits for f2, the last flow to start, so that the log holds every
    // start line before the exit.
    asio::co_spawn(co_await asio::this_coro::executor,
                   [&]() -> asio::awaitable<void> {
                     EXPECT_TRUE(co_await Eventually(flowsStarted));
                     co_await app->Lifecycle()->Exit()->Publish(2);
                   },
                   asio::detached);
    co_await app->Run();
  }());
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

// The co_return is never reached, but it makes this function a coroutine, so the exception comes
// when the body is run and not when it is called.
asio::awaitable<void> throwAtOnce() {
  throw std::runtime_error("body broke");
  co_return;
}

// No one publishes an exit here: the exception text shows up as a lifecycle error, which the batch
// turns into its own exit. The waiting flow f1 must still be stopped.
TEST_F(BatchTest, FlowWhoseBodyThrowsEndsTheBatchWithItsError) {
  auto batch = NewStandaloneBatch(logging::NewLogger("comm"), root_);
  batch->Add({WaitingFlow(logging::NewLogger("f1"), batch->Lifecycle()),
              NewFlow(logging::NewLogger("f2"), batch->Lifecycle(), throwAtOnce)});
  Run(batch->Run());
  ExpectInOrder({"Received error error=\"body broke\" module=comm", "Received exit module=comm",
                 "Stopping app flow module=f2", "Stopping app flow module=f1",
                 "App flow stopped module=f1", "Flows stopped module=comm"});
}

// The value of the code makes no difference to the batch: -1, 0, 1 and 2 each end one run. The
// four rounds share one batch, so each also shows that the round before left it ready to start
// again.
TEST_F(BatchTest, EveryExitCodeEndsTheBatchAndItCanRunAgain) {
  auto batch = NewStandaloneBatch(logging::NewLogger("comm"), root_);
  batch->Add({WaitingFlow(logging::NewLogger("f1"), batch->Lifecycle())});
  for (std::int64_t code : {-1, 0, 1, 2}) {
    bool done = false;
    asio::co_spawn(io_, runAndMark(batch, &done), asio::detached);
    RunReadyTasks();  // the batch now waits for its exit
    EXPECT_FALSE(done);
    Run([&]() -> asio::awaitable<void> {
      co_await batch->Lifecycle()->Exit()->Publish(code);
      EXPECT_TRUE(co_await Eventually([&done] { return done; }));
    }());
  }
  // Four rounds with one start and one exit each; a higher count would mean that something from an
  // earlier round was handled twice.
  EXPECT_EQ(Count("Starting app flow module=f1"), 4u);
  EXPECT_EQ(Count("Received exit"), 4u);
}

// Watches the exit channel from outside, next to the batch's own subscription, to see the code
// that the error is turned into.
TEST_F(BatchTest, ErrorBecomesExitCodeOne) {
  auto batch = NewStandaloneBatch(logging::NewLogger("comm"), root_);
  batch->Add({WaitingFlow(logging::NewLogger("f1"), batch->Lifecycle()),
              WaitingFlow(logging::NewLogger("f2"), batch->Lifecycle())});
  Run([&]() -> asio::awaitable<void> {
    // Subscribed before the batch starts, so the published 1 cannot be missed.
    auto exits = co_await batch->Lifecycle()->Exit()->Subscribe();
    bool done = false;
    asio::co_spawn(co_await asio::this_coro::executor, runAndMark(batch, &done), asio::detached);
    // The batch subscribes before it starts its flows.
    EXPECT_TRUE(co_await Eventually(Logged("Starting app flow module=f2")));
    // Sent only after f2 has started, when the batch is sure to be subscribed to errors.
    co_await batch->Lifecycle()->Error()->Publish(Error("listen failed"));
    EXPECT_EQ(co_await exits.Queue().Receive(), 1);
    co_await exits.Unsubscribe();
    EXPECT_TRUE(co_await Eventually([&done] { return done; }));
  }());
  ExpectInOrder({"Received error error=\"listen failed\" module=comm", "Received exit",
                 "Stopping app flow module=f2", "Stopping app flow module=f1", "Flows stopped"});
}

// With no flows to start or stop, the log shows the bare path: the cancelled token is reported,
// becomes an exit code, and that code ends the run.
TEST_F(BatchTest, EmptyBatchEndsOnCancelledTokenThroughExitCodeZero) {
  auto batch = NewStandaloneBatch(logging::NewLogger("comm"), root_);
  bool done = false;
  asio::co_spawn(io_, runAndMark(batch, &done), asio::detached);
  RunReadyTasks();  // the batch now waits for its exit
  Run([&]() -> asio::awaitable<void> {
    // CancelContext() returns a function; the second pair of parentheses calls it and so cancels
    // the token.
    batch->Lifecycle()->CancelContext()();
    EXPECT_TRUE(co_await Eventually([&done] { return done; }));
  }());
  ExpectInOrder({"Starting flows", "Received context done", "Received exit",
                 "Stopping application flows", "Application flows stopped", "Flows stopped"});
}

// The child's lifecycle is forked from the parent's, so this checks both directions: the parent's
// exit leaves the child running, and the child's exit leaves the parent running.
TEST_F(BatchTest, StandaloneBatchAndItsParentEndOnlyOnTheirOwnExits) {
  auto parent = NewStandaloneBatch(logging::NewLogger("parent"), root_);
  auto child = NewStandaloneBatch(logging::NewLogger("child"), parent->Lifecycle());
  bool parentDone = false, childDone = false;
  asio::co_spawn(io_, runAndMark(parent, &parentDone), asio::detached);
  asio::co_spawn(io_, runAndMark(child, &childDone), asio::detached);
  RunReadyTasks();  // both batches now wait for their exits
  Run([&]() -> asio::awaitable<void> {
    co_await parent->Lifecycle()->Exit()->Publish(1);
    EXPECT_TRUE(co_await Eventually([&parentDone] { return parentDone; }));
  }());
  EXPECT_FALSE(childDone);
  // The parent has ended, so it is started again; otherwise the child's exit would have no running
  // parent to leave alone.
  parentDone = false;
  asio::co_spawn(io_, runAndMark(parent, &parentDone), asio::detached);
  RunReadyTasks();
  Run([&]() -> asio::awaitable<void> {
    co_await child->Lifecycle()->Exit()->Publish(1);
    EXPECT_TRUE(co_await Eventually([&childDone] { return childDone; }));
  }());
  EXPECT_FALSE(parentDone);
  // Ends the second parent run too, so that its task does not outlive the local flag it writes to.
  Run([&]() -> asio::awaitable<void> {
    co_await parent->Lifecycle()->Exit()->Publish(1);
    EXPECT_TRUE(co_await Eventually([&parentDone] { return parentDone; }));
  }());
}

}  // namespace
}  // namespace sb::execution
