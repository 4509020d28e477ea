/*
 * Checks a flow's runs against stop requests that come while the body waits, before it subscribes,
 * after it has returned, or through the lifecycle's token. A run started outside a coroutine
 * advances only while RunReadyTasks or Run drives the context. Stop does not itself wait for the
 * body, so a test awaits the returned FlowWait before it relies on the run being over. What the
 * body did is read from a Body on the test's stack, and the order of steps from the captured log.
 */
#include "lib/infrastructure/execution/flow.h"

#include <stdexcept>

#include "lib/infrastructure/execution/execution_testing.h"

namespace sb::execution {
namespace {

// The usual body: waits for its stop request, counting its runs.
struct Body {
  int runs = 0;
  int finished = 0;
  std::optional<bool> request;
};

// The sink is taken by value, so the coroutine owns it, and moved on, so that WaitForStopRequest
// can release it once subscribed.
asio::awaitable<void> waitForStop(std::shared_ptr<async::ChannelSink<bool>> sink, Body* body) {
  ++body->runs;
  body->request = co_await WaitForStopRequest(std::move(sink));
  ++body->finished;
}

asio::awaitable<void> throwAtOnce() {
  throw std::runtime_error("body broke");
  // Never reached, but it makes this function a coroutine: the exception comes out when the body
  // is awaited, not when it is created.
  co_return;
}

asio::awaitable<void> returnAtOnce(Body* body) {
  ++body->runs;
  ++body->finished;
  co_return;
}

class FlowTest : public ExecutionTest {
 protected:
  std::shared_ptr<Flow> MakeWaitingFlow(Body* body) {
    // Supplies only the logger and the lifecycle for RemakeWith; this flow is never started, so
    // its null callback is never called.
    auto flow = NewFlow(logging::NewLogger("test"), NewLifecycle(io_.get_executor()), nullptr);
    return RemakeWith(flow, body);
  }
  std::shared_ptr<Flow> RemakeWith(const std::shared_ptr<Flow>& prototype, Body* body) {
    // The body needs the flow's StopRequest, but the flow is made from the callback, so the holder
    // is filled in afterwards. It is weak because the flow stores the callback: a strong pointer
    // would make the flow own itself.
    auto holder = std::make_shared<std::weak_ptr<Flow>>();
    auto flow = NewFlow(prototype->Logger(), prototype->Lifecycle(), [holder, body] {
      // The lock cannot fail here, as the run that calls the callback holds the flow.
      return waitForStop(holder->lock()->StopRequest(), body);
    });
    *holder = flow;
    return flow;
  }
};

TEST_F(FlowTest, StopThenWaitReturnsAfterTheBodyReturned) {
  Body body;
  auto flow = MakeWaitingFlow(&body);
  flow->Start();
  RunReadyTasks();  // the body now waits for its stop request
  Run([&]() -> asio::awaitable<void> {
    auto wait = co_await flow->Stop();
    co_await wait->Wait();
    EXPECT_EQ(body.finished, 1);
    EXPECT_EQ(body.request, true);
  }());
  ExpectInOrder({"Starting app flow", "Stopping app flow", "App flow stopped"});
}

TEST_F(FlowTest, BodyThatReturnedOnItsOwnIsWaitedForAtOnceAndStopsTwice) {
  Body body;
  auto flow = NewFlow(logging::NewLogger("test"), NewLifecycle(io_.get_executor()),
                      [&body] { return returnAtOnce(&body); });
  flow->Start();
  RunReadyTasks();  // the body has returned
  Run([&]() -> asio::awaitable<void> {
    // The run has already cleared its end channel, so neither stop is kept as pending and both
    // waits return at once.
    auto first = co_await flow->Stop();
    auto second = co_await flow->Stop();
    co_await first->Wait();
    co_await second->Wait();
  }());
  EXPECT_EQ(Count("Stopping app flow"), 2u);
  EXPECT_EQ(body.runs, 1);
}

TEST_F(FlowTest, BodyThatThrowsEndsItsRunWithTheErrorOnItsLifecycle) {
  auto flow = NewFlow(logging::NewLogger("test"), NewLifecycle(io_.get_executor()), throwAtOnce);
  Run([&]() -> asio::awaitable<void> {
    // Subscribed before Start, so the error published at the end of the run has a receiver.
    auto errors = co_await flow->Lifecycle()->Error()->Subscribe();
    flow->Start();
    const std::optional<Error> error = co_await errors.Queue().Receive();
    EXPECT_EQ(error.value_or(Error()).Text(), "body broke");
    co_await (co_await flow->Stop())->Wait();
    co_await errors.Unsubscribe();
  }());
  ExpectInOrder({"Starting app flow", "App flow stopped"});
}

TEST_F(FlowTest, CancelledTokenArrivesAsAStopRequest) {
  Body body;
  auto flow = MakeWaitingFlow(&body);
  flow->Start();
  RunReadyTasks();  // the body now waits for its stop request
  Run([&]() -> asio::awaitable<void> {
    flow->Lifecycle()->CancelContext()();
    EXPECT_TRUE(co_await Eventually([&body] { return body.request.has_value(); }));
    EXPECT_EQ(body.request, true);
    co_await (co_await flow->Stop())->Wait();
  }());
  ExpectInOrder({"Starting app flow", "App flow stopped", "Stopping app flow"});
  // The one such line comes from the explicit Stop above; cancellation publishes its request
  // without logging it.
  EXPECT_EQ(Count("Stopping app flow"), 1u);
}

TEST_F(FlowTest, StartAfterTheEndRunsTheBodyAgainAndWaitWithoutRunReturns) {
  Body body;
  auto flow = MakeWaitingFlow(&body);
  Run([&]() -> asio::awaitable<void> {
    // With no run marked, the wait has no end channel to receive from, and this early request is
    // not kept for the first run.
    auto neverStarted = co_await flow->Stop();
    co_await neverStarted->Wait();
  }());
  for (int i = 0; i < 2; ++i) {
    flow->Start();
    RunReadyTasks();  // the body now waits for its stop request
    Run([&]() -> asio::awaitable<void> { co_await (co_await flow->Stop())->Wait(); }());
  }
  EXPECT_EQ(body.runs, 2);
  EXPECT_EQ(body.finished, 2);
}

TEST_F(FlowTest, StopRightAfterStartIsNotLostByALateSubscriber) {
  Body body;
  auto flow = MakeWaitingFlow(&body);
  Run([&]() -> asio::awaitable<void> {
    // Nothing runs the context between Start and Stop, so the body may subscribe after the request
    // was published; the pending flag then has it delivered again.
    flow->Start();
    co_await (co_await flow->Stop())->Wait();
    EXPECT_EQ(body.finished, 1);
  }());
}

}  // namespace
}  // namespace sb::execution

namespace sb::execution {
namespace {

TEST_F(FlowTest, StartOnAnAlreadyCancelledTokenStopsTheRun) {
  Body body;
  auto flow = MakeWaitingFlow(&body);
  flow->Lifecycle()->CancelContext()();
  Run([&]() -> asio::awaitable<void> {
    // Start marks the run before it registers with the token, so the request counts as pending for
    // this run and a late subscriber still gets it.
    flow->Start();
    EXPECT_TRUE(co_await Eventually([&body] { return body.finished == 1; }));
    EXPECT_EQ(body.request, true);
  }());
}

}  // namespace
}  // namespace sb::execution
