/*
 * Checks how cancellation spreads through derived tokens and when callbacks run. Both tests are
 * synchronous and need no io_context, because Cancel does its work before it returns.
 */
#include "lib/infrastructure/async/token.h"

#include <vector>

#include <gtest/gtest.h>

#include "lib/infrastructure/async/chan.h"

namespace sb::async {
namespace {

// Cancelling the middle of a chain must reach the grandchild but neither the root nor the sibling;
// the root's own cancel then reaches the sibling.
TEST(TokenTest, CancellationReachesDerivedTokensOnly) {
  auto root = CancellationToken::Make();
  auto child = root->Derive();
  auto grandchild = child->Derive();
  auto sibling = root->Derive();
  child->Cancel();
  EXPECT_TRUE(child->Cancelled());
  EXPECT_TRUE(grandchild->Cancelled());
  EXPECT_FALSE(root->Cancelled());
  EXPECT_FALSE(sibling->Cancelled());
  root->Cancel();
  EXPECT_TRUE(sibling->Cancelled());
  // Deriving from a cancelled token gives a child that is cancelled from the start.
  EXPECT_TRUE(root->Derive()->Cancelled());
  RecvCase<Unit> done(sibling->Done());
  EXPECT_EQ(TrySelect(done), 0u);  // the done channel is closed
}

TEST(TokenTest, EachCallbackRunsOnceUnlessRemovedAndAtOnceWhenAlreadyCancelled) {
  auto token = CancellationToken::Make();
  std::vector<int> calls;
  token->OnCancel([&calls] { calls.push_back(1); });
  // The callback is removed by its id before the cancel, so 2 must not appear in calls.
  token->RemoveOnCancel(token->OnCancel([&calls] { calls.push_back(2); }));
  token->Cancel();
  token->Cancel();
  EXPECT_EQ(calls, (std::vector<int>{1}));
  EXPECT_EQ(token->OnCancel([&calls] { calls.push_back(3); }), 0u);
  EXPECT_EQ(calls, (std::vector<int>{1, 3}));
}

}  // namespace
}  // namespace sb::async
