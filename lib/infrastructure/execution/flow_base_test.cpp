/*
 * Drives components built on FlowBase through start, stop and cancellation, and checks how long a
 * component lives and which logger its flow writes with. The flow reaches the body through a weak
 * pointer, so once the test drops its own pointer only the `self` of a running body keeps the
 * component alive. The components count into a Tally owned by the fixture, which the tests read
 * between drives of the context.
 */
#include "lib/infrastructure/execution/flow.h"

#include "lib/infrastructure/execution/execution_testing.h"

namespace sb::execution {
namespace {

// Kept outside the component, so the counts can still be read after it is destroyed.
struct Tally {
  int live = 0;
  int runs = 0;
  int finished = 0;
};

// A component that waits for its stop request, counting its lives and runs.
class TallyFlow final : public FlowBase<TallyFlow> {
 public:
  explicit TallyFlow(Tally* tally) : tally_(tally) { ++tally_->live; }
  ~TallyFlow() override { --tally_->live; }

 private:
  asio::awaitable<void> Run() override {
    // Without this copy, dropping the last outside pointer would destroy the component while its
    // body is suspended below.
    const auto self = shared_from_this();
    ++tally_->runs;
    co_await WaitForStopRequest(StopRequest());
    ++tally_->finished;
  }

  Tally* tally_;
};

// The calls of a flow with the logger a broker hands out: the shared one.
class SharedLoggerFlow {
 public:
  virtual ~SharedLoggerFlow() = default;
  virtual std::shared_ptr<execution::Lifecycle> Lifecycle() = 0;
  virtual logging::SharedLogger Logger() = 0;
  virtual void Start() = 0;
  virtual asio::awaitable<std::shared_ptr<FlowWait>> Stop() = 0;
  virtual std::shared_ptr<async::ChannelSink<bool>> StopRequest() = 0;
};

// Its interface returns a SharedLogger, so FlowBase hands out its stored logger_ and not the
// flow's current Logger.
class RenamableFlow final : public FlowBase<RenamableFlow, SharedLoggerFlow> {
 private:
  asio::awaitable<void> Run() override {
    const auto self = shared_from_this();
    co_await WaitForStopRequest(StopRequest());
  }
};

class FlowBaseTest : public ExecutionTest {
 protected:
  std::shared_ptr<Lifecycle> lifecycle_ = NewLifecycle(io_.get_executor());
  Tally tally_;
};

TEST_F(FlowBaseTest, RunningBodyKeepsItsComponentUntilItEnds) {
  std::weak_ptr<TallyFlow> weak;
  Run([&]() -> asio::awaitable<void> {
    auto component = TallyFlow::Make(logging::NewLogger("test"), lifecycle_, &tally_);
    weak = component;
    component->Start();
    EXPECT_TRUE(co_await Eventually([&] { return tally_.runs == 1; }));
  }());
  // The local `component` went with the coroutine above, so the body's `self` is now the one owner
  // left.
  RunReadyTasks();
  EXPECT_EQ(tally_.live, 1);
  Run([&]() -> asio::awaitable<void> {
    // The token reaches the flow without a pointer to the component; the body then returns and
    // releases `self`.
    lifecycle_->CancelContext()();
    EXPECT_TRUE(co_await Eventually([&] { return tally_.live == 0; }));
  }());
  EXPECT_EQ(tally_.finished, 1);
  EXPECT_TRUE(weak.expired());
}

TEST_F(FlowBaseTest, ComponentGoneBeforeItsBodyStartsEndsTheRunWithoutIt) {
  // Started off the context's thread, the run begins only once the context runs.
  TallyFlow::Make(logging::NewLogger("test"), lifecycle_, &tally_)->Start();
  // The temporary was the last owner, so live has already gone from 1 back to 0.
  EXPECT_EQ(tally_.live, 0);
  Run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await Eventually(Logged("App flow stopped")));
  }());
  EXPECT_EQ(tally_.runs, 0);
}

TEST_F(FlowBaseTest, StopWaitsForTheBodyAndStartRunsItAgain) {
  Run([&]() -> asio::awaitable<void> {
    auto component = TallyFlow::Make(logging::NewLogger("test"), lifecycle_, &tally_);
    for (int i = 1; i <= 2; ++i) {
      component->Start();
      // The inner co_await sends the request, the outer one waits for the run's end; only then is
      // finished equal to i.
      co_await (co_await component->Stop())->Wait();
      EXPECT_EQ(tally_.finished, i);
    }
  }());
  EXPECT_EQ(tally_.runs, 2);
}

// A broker renamed after its handshake logs its flow's lines under the new name.
TEST_F(FlowBaseTest, SharedLoggerHandedOutIsTheOneTheFlowWritesWith) {
  Run([&]() -> asio::awaitable<void> {
    auto component = RenamableFlow::Make(logging::NewLogger("before"), lifecycle_);
    component->Logger().Set(logging::NewLogger("after"));
    component->Start();
    co_await (co_await component->Stop())->Wait();
  }());
  EXPECT_EQ(Count("Starting app flow module=after"), 1u) << Dump();
  EXPECT_EQ(Count("module=before"), 0u);
}

}  // namespace
}  // namespace sb::execution
