/*
 * Drives the dispatcher through coroutine bodies on one io_context and checks what each
 * subscription's queue yields. Where delivery is expected, a body awaits Subscribe before Publish,
 * since a value goes only to listeners registered when the serving task takes it. Receiving
 * nullopt shows a closed queue. Checks for absent values go through Drain, because a receive on an
 * open, empty queue would wait.
 */
#include "lib/infrastructure/async/channel_dispatcher.h"

#include <optional>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "lib/infrastructure/async/async_testing.h"
#include "lib/infrastructure/errors/error.h"

namespace sb::async {
namespace {

using asio::awaitable;

// The values a subscription holds right now, without waiting.
std::vector<int> Drain(const Subscription<int>& sub, bool* closed = nullptr) {
  std::vector<int> values;
  std::optional<int> v;
  TryResult r;
  while ((r = sub.Queue().TryReceive(v)) == TryResult::kDone) values.push_back(*v);
  // The loop ends on the first result other than kDone, so r tells a closed queue from an open,
  // empty one.
  if (closed) *closed = r == TryResult::kClosed;
  return values;
}

// GoogleTest builds a new fixture for each test, so no serving or delivery task carries over on
// io_.
class DispatcherTest : public ::testing::Test {
 protected:
  void Run(awaitable<void> body) { RunForTest(io_, std::move(body)); }
  asio::io_context io_;
};

TEST_F(DispatcherTest, PublishWithoutSubscriberReturnsAndTheValueIsLost) {
  auto d = NewChannelDispatcher<int>(io_.get_executor());
  std::optional<Subscription<int>> sub;
  // The closure is a temporary that lives until Run returns; the coroutine reads its captures
  // through it and must finish by then.
  Run([&]() -> awaitable<void> {
    co_await d->Publish(1);
    sub.emplace(co_await d->Subscribe());
  }());
  // Run has let the serving task finish with the value: none is left for the late subscriber.
  EXPECT_TRUE(Drain(*sub).empty());
  Run(sub->Unsubscribe());
}

TEST_F(DispatcherTest, SubscribeThenPublishFromTheSameTaskDelivers) {
  Run([&]() -> awaitable<void> {
    auto d = NewChannelDispatcher<int>(io_.get_executor());
    auto sub = co_await d->Subscribe();
    co_await d->Publish(7);
    EXPECT_EQ(co_await sub.Queue().Receive(), 7);
    co_await sub.Unsubscribe();
  }());
}

TEST_F(DispatcherTest, IdleSubscriberHoldsUpNeitherPublisherNorOthers) {
  Run([&]() -> awaitable<void> {
    auto d = NewChannelDispatcher<int>(io_.get_executor());
    auto idle = co_await d->Subscribe();
    auto busy = co_await d->Subscribe();
    std::vector<int> got;
    for (int i = 0; i < 3; ++i) {
      co_await d->Publish(i);
      // Receiving before the next Publish keeps the order fixed, even when a delivery task carries
      // the value.
      got.push_back(*co_await busy.Queue().Receive());
    }
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
    // Three deliveries wait on the idle one; unsubscribing ends them quietly.
    co_await idle.Unsubscribe();
    co_await idle.Unsubscribe();  // a second call changes nothing
    bool closed = false;
    EXPECT_TRUE(Drain(idle, &closed).empty());
    EXPECT_TRUE(closed);
    // Removing idle moved busy from index 1 to index 0 of listeners_; 9 shows it is still served
    // there.
    co_await d->Publish(9);
    EXPECT_EQ(co_await busy.Queue().Receive(), 9);
    co_await busy.Unsubscribe();
  }());
}

TEST_F(DispatcherTest, RemovingFromTheMiddleKeepsTheOthersSubscribed) {
  Run([&]() -> awaitable<void> {
    auto d = NewChannelDispatcher<int>(io_.get_executor());
    auto a = co_await d->Subscribe();
    auto b = co_await d->Subscribe();
    auto c = co_await d->Subscribe();
    // The listeners go from a, b, c to a, c: the last one takes the freed place.
    co_await b.Unsubscribe();
    co_await d->Publish(5);
    EXPECT_EQ(co_await a.Queue().Receive(), 5);
    EXPECT_EQ(co_await c.Queue().Receive(), 5);
    EXPECT_EQ(co_await b.Queue().Receive(), std::nullopt);
    co_await a.Unsubscribe();
    co_await c.Unsubscribe();
  }());
}

TEST_F(DispatcherTest, CloseClosesEveryListenerAndLaterCallsReturn) {
  Run([&]() -> awaitable<void> {
    auto d = NewChannelDispatcher<int>(io_.get_executor());
    auto a = co_await d->Subscribe();
    auto b = co_await d->Subscribe();
    d->Close();
    EXPECT_EQ(co_await a.Queue().Receive(), std::nullopt);
    EXPECT_EQ(co_await b.Queue().Receive(), std::nullopt);
    co_await a.Unsubscribe();  // returns although nobody serves any more
    // add_listener_ is closed by now, so its Send fails and Subscribe returns a queue it closed
    // itself.
    auto late = co_await d->Subscribe();
    EXPECT_EQ(co_await late.Queue().Receive(), std::nullopt);
  }());
}

TEST_F(DispatcherTest, DroppingTheLastHolderEndsTheSubscriptions) {
  Run([&]() -> awaitable<void> {
    auto d = NewChannelDispatcher<int>(io_.get_executor());
    auto sub = co_await d->Subscribe();
    // sub shares the fan-out but not the dispatcher, so this runs the destructor, which closes the
    // source.
    d.reset();
    EXPECT_EQ(co_await sub.Queue().Receive(), std::nullopt);
  }());
}

TEST_F(DispatcherTest, NullErrorReachesEverySubscriber) {
  Run([&]() -> awaitable<void> {
    auto d = NewChannelDispatcher<Error>(io_.get_executor());
    auto a = co_await d->Subscribe();
    auto b = co_await d->Subscribe();
    co_await d->Publish(Error());
    auto from_a = co_await a.Queue().Receive();
    auto from_b = co_await b.Queue().Receive();
    // has_value tells a delivered empty Error from a closed queue; the second test looks at the
    // Error itself.
    EXPECT_TRUE(from_a.has_value() && !*from_a);
    EXPECT_TRUE(from_b.has_value() && !*from_b);
    co_await a.Unsubscribe();
    co_await b.Unsubscribe();
  }());
}

}  // namespace
}  // namespace sb::async
