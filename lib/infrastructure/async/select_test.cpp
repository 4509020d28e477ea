#include "lib/infrastructure/async/select.h"

#include <optional>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "lib/infrastructure/async/async_testing.h"
#include "lib/infrastructure/async/chan.h"

namespace sb::async {
namespace {

using asio::awaitable;
using namespace asio::experimental::awaitable_operators;

TEST(SelectTest, ExactlyOneCaseProceedsAndTheLosersTakeNothing) {
  asio::io_context io;
  auto a = Chan<int>::Make();
  auto b = Chan<int>::Make(1);
  auto out = Chan<int>::Make();
  bool delivered = false;
  std::vector<int> log;
  // Fires once b receives a value; its send case on `out` must deliver nothing.
  asio::co_spawn(
      io, [](auto a, auto b, auto out, std::vector<int>* log) -> awaitable<void> {
        RecvCase<int> from_a(*a);
        RecvCase<int> from_b(*b);
        SendCase<int> to_out(*out, 42);
        const std::size_t fired = co_await Select(from_a, from_b, to_out);
        log->push_back(static_cast<int>(fired));
        log->push_back(*from_b.value);
      }(a, b, out, &log),
      asio::detached);
  RunReadyTasks(io);  // the select now waits
  asio::co_spawn(io, SendAndRecord(b, 9, &log, &delivered), asio::detached);
  RunReadyTasks(io);
  EXPECT_EQ(log, (std::vector<int>{-9, 1, 9}));  // the sender goes on at once
  std::optional<int> nothing;
  EXPECT_EQ(out->TryReceive(nothing), TryResult::kWouldBlock);
  int x = 3;
  EXPECT_EQ(a->TrySend(x), TryResult::kWouldBlock);  // the select no longer waits on a
}

// A select that a timer outraces ends, and none of its channels keeps a
// waiter of it: each behaves as if the select had never waited there.
TEST(SelectTest, ASelectThatLosesToATimerLeavesEveryChannel) {
  asio::io_context io;
  auto a = Chan<int>::Make();
  auto b = Chan<int>::Make(1);
  auto out = Chan<int>::Make();
  RunForTest(
      io,
      [&]() -> awaitable<void> {
        RecvCase<int> from_a(*a);
        RecvCase<int> from_b(*b);
        SendCase<int> to_out(*out, 42);
        const auto winner = co_await (Select(from_a, from_b, to_out) || Elapse(std::chrono::milliseconds(50)));
        EXPECT_EQ(winner.index(), 1u);
        EXPECT_FALSE(to_out.delivered);
      }(),
      std::chrono::seconds(5));
  int x = 3;
  EXPECT_EQ(a->TrySend(x), TryResult::kWouldBlock);
  std::optional<int> nothing;
  EXPECT_EQ(out->TryReceive(nothing), TryResult::kWouldBlock);
  EXPECT_EQ(b->TrySend(x), TryResult::kDone);
  EXPECT_EQ(b->TryReceive(nothing), TryResult::kDone);
  EXPECT_EQ(nothing, 3);
}

TEST(SelectTest, TrySelectTakesTheDefaultWhenNothingIsReady) {
  Chan<int> a(0), b(1);
  RecvCase<int> from_a(a);
  RecvCase<int> from_b(b);
  EXPECT_FALSE(TrySelect(from_a, from_b).has_value());
  int v = 4;
  ASSERT_EQ(b.TrySend(v), TryResult::kDone);
  EXPECT_EQ(TrySelect(from_a, from_b), 1u);
  EXPECT_EQ(from_b.value, 4);
}

}  // namespace
}  // namespace sb::async
