#include "lib/infrastructure/execution/lifecycle.h"

#include "lib/infrastructure/execution/execution_testing.h"

namespace sb::execution {
namespace {

using LifecycleTest = ExecutionTest;

TEST_F(LifecycleTest, TokenIsCancelledByItsOwnActionOrItsParent) {
  auto root = NewLifecycle(io_.get_executor());
  EXPECT_FALSE(root->Context()->Cancelled());
  auto parent = async::CancellationToken::Make();
  auto child = NewLifecycle(io_.get_executor(), parent);
  auto fork = child->ForkStandalone();
  auto forkOfFork = fork->ForkStandalone();
  fork->CancelContext()();
  EXPECT_TRUE(forkOfFork->Context()->Cancelled());
  EXPECT_FALSE(child->Context()->Cancelled());
  auto otherFork = child->ForkStandalone()->ForkStandalone();
  parent->Cancel();
  EXPECT_TRUE(child->Context()->Cancelled());
  EXPECT_TRUE(otherFork->Context()->Cancelled());
  root->CancelContext()();
  EXPECT_TRUE(root->Context()->Cancelled());
}

TEST_F(LifecycleTest, ForkAndParentHearOnlyTheirOwnExitsAndErrors) {
  Run([](asio::io_context& io) -> asio::awaitable<void> {
    auto parent = NewLifecycle(io.get_executor());
    auto fork = parent->ForkStandalone();
    EXPECT_NE(fork->Exit(), parent->ForkStandalone()->Exit());
    auto parentExits = co_await parent->Exit()->Subscribe();
    auto forkExits = co_await fork->Exit()->Subscribe();
    auto parentErrors = co_await parent->Error()->Subscribe();
    auto forkErrors = co_await fork->Error()->Subscribe();
    co_await fork->Exit()->Publish(3);
    co_await parent->Exit()->Publish(4);
    co_await fork->Error()->Publish(Error("in fork"));
    co_await parent->Error()->Publish(Error("in parent"));
    EXPECT_EQ(co_await forkExits.Queue().Receive(), 3);
    EXPECT_EQ(co_await parentExits.Queue().Receive(), 4);
    EXPECT_EQ((co_await forkErrors.Queue().Receive())->Text(), "in fork");
    EXPECT_EQ((co_await parentErrors.Queue().Receive())->Text(), "in parent");
    co_await Settle();
    std::optional<std::int64_t> extra;
    EXPECT_EQ(forkExits.Queue().TryReceive(extra), async::TryResult::kWouldBlock);
    EXPECT_EQ(parentExits.Queue().TryReceive(extra), async::TryResult::kWouldBlock);
    co_await parentExits.Unsubscribe();
    co_await forkExits.Unsubscribe();
    co_await parentErrors.Unsubscribe();
    co_await forkErrors.Unsubscribe();
  }(io_));
}

}  // namespace
}  // namespace sb::execution
