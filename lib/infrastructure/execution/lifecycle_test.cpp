/*
 * Checks the two halves of a fork: cancellation is inherited from the lifecycle above, exits and
 * errors are not shared with it. The first test builds chains of forks and cancels them at
 * different levels; the second publishes on both sides and then looks for strays.
 */
#include "lib/infrastructure/execution/lifecycle.h"

#include <cstdint>
#include <optional>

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
  // Cancels the middle of the chain child, fork, forkOfFork: the one below must follow, the one
  // above must not.
  fork->CancelContext()();
  EXPECT_TRUE(forkOfFork->Context()->Cancelled());
  EXPECT_FALSE(child->Context()->Cancelled());
  // The fork in between is a temporary, gone after this statement, yet the parent's cancel must
  // still reach otherFork.
  auto otherFork = child->ForkStandalone()->ForkStandalone();
  parent->Cancel();
  EXPECT_TRUE(child->Context()->Cancelled());
  EXPECT_TRUE(otherFork->Context()->Cancelled());
  root->CancelContext()();
  EXPECT_TRUE(root->Context()->Cancelled());
}

TEST_F(LifecycleTest, ForkAndParentHearOnlyTheirOwnExitsAndErrors) {
  auto parent = NewLifecycle(io_.get_executor());
  auto fork = parent->ForkStandalone();
  EXPECT_NE(fork->Exit(), parent->ForkStandalone()->Exit());
  // Optional, because a subscription is obtained inside a coroutine but has to outlive it for the
  // checks after Run.
  std::optional<async::Subscription<std::int64_t>> parentExits, forkExits;
  std::optional<async::Subscription<Error>> parentErrors, forkErrors;
  Run([&]() -> asio::awaitable<void> {
    parentExits.emplace(co_await parent->Exit()->Subscribe());
    forkExits.emplace(co_await fork->Exit()->Subscribe());
    parentErrors.emplace(co_await parent->Error()->Subscribe());
    forkErrors.emplace(co_await fork->Error()->Subscribe());
    // Each side gets a different value, 3 here and 4 on the parent, so a crossed delivery would
    // show.
    co_await fork->Exit()->Publish(3);
    co_await parent->Exit()->Publish(4);
    co_await fork->Error()->Publish(Error("in fork"));
    co_await parent->Error()->Publish(Error("in parent"));
    EXPECT_EQ(co_await forkExits->Queue().Receive(), 3);
    EXPECT_EQ(co_await parentExits->Queue().Receive(), 4);
    EXPECT_EQ((co_await forkErrors->Queue().Receive())->Text(), "in fork");
    EXPECT_EQ((co_await parentErrors->Queue().Receive())->Text(), "in parent");
  }());
  // Run has let every delivery still under way end: nothing more is queued.
  std::optional<std::int64_t> extra;
  // Each queue has given up its one value; an exit that had also gone to the other side would
  // still be here.
  EXPECT_EQ(forkExits->Queue().TryReceive(extra), async::TryResult::kWouldBlock);
  EXPECT_EQ(parentExits->Queue().TryReceive(extra), async::TryResult::kWouldBlock);
  Run([&]() -> asio::awaitable<void> {
    co_await parentExits->Unsubscribe();
    co_await forkExits->Unsubscribe();
    co_await parentErrors->Unsubscribe();
    co_await forkErrors->Unsubscribe();
  }());
}

}  // namespace
}  // namespace sb::execution
