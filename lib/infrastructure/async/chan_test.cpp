#include "lib/infrastructure/async/chan.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "lib/infrastructure/async/async_testing.h"

namespace sb::async {
namespace {

using asio::awaitable;

TEST(ChanTest, HandOverCompletesOnlyWhenReceiverTakesTheValue) {
  asio::io_context io;
  auto chan = Chan<int>::Make();
  std::vector<int> log;
  bool delivered = false;
  asio::co_spawn(io, SendAndRecord(chan, 7, &log, &delivered), asio::detached);
  RunReadyTasks(io);
  EXPECT_TRUE(log.empty());  // nobody has received yet
  RunForTest(io, [&]() -> awaitable<void> {
    auto value = co_await chan->Receive();
    log.push_back(*value);
  }());
  // RunForTest has let the sender go on as well.
  EXPECT_EQ(log, (std::vector<int>{7, -7}));
  EXPECT_TRUE(delivered);
}

TEST(ChanTest, BufferedChannelTakesUpToItsCapacityWithoutReceiver) {
  Chan<int> chan(2);
  int a = 1, b = 2, c = 3;
  EXPECT_EQ(chan.TrySend(a), TryResult::kDone);
  EXPECT_EQ(chan.TrySend(b), TryResult::kDone);
  EXPECT_EQ(chan.TrySend(c), TryResult::kWouldBlock);
  EXPECT_EQ(c, 3);
  std::optional<int> out;
  EXPECT_EQ(chan.TryReceive(out), TryResult::kDone);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(chan.TryReceive(out), TryResult::kDone);
  EXPECT_EQ(out, 2);
  EXPECT_EQ(chan.TryReceive(out), TryResult::kWouldBlock);
}

TEST(ChanTest, CloseDrainsBufferThenReportsClosedAndFailsSends) {
  Chan<int> chan(1);
  int v = 5;
  ASSERT_EQ(chan.TrySend(v), TryResult::kDone);
  chan.Close();
  chan.Close();
  std::optional<int> out;
  EXPECT_EQ(chan.TryReceive(out), TryResult::kDone);
  EXPECT_EQ(out, 5);
  EXPECT_EQ(chan.TryReceive(out), TryResult::kClosed);
  int w = 6;
  EXPECT_EQ(chan.TrySend(w), TryResult::kClosed);
  EXPECT_EQ(w, 6);
}

TEST(ChanTest, CloseWakesWaitingSenderAndReceiver) {
  asio::io_context io;
  auto to_send = Chan<int>::Make();
  auto to_receive = Chan<int>::Make();
  std::vector<int> log;
  bool delivered = true;
  asio::co_spawn(io, SendAndRecord(to_send, 1, &log, &delivered), asio::detached);
  std::optional<int> received = 99;
  asio::co_spawn(
      io, [](std::shared_ptr<Chan<int>> c, std::optional<int>* out) -> awaitable<void> {
        *out = co_await c->Receive();
      }(to_receive, &received),
      asio::detached);
  RunReadyTasks(io);  // both now wait
  to_send->Close();
  to_receive->Close();
  RunReadyTasks(io);
  EXPECT_FALSE(delivered);
  EXPECT_EQ(log, (std::vector<int>{-1}));
  EXPECT_FALSE(received.has_value());
}

awaitable<void> receiveUntilClosed(std::shared_ptr<Chan<int>> chan, int* received) {
  // Not `while (co_await ...)`: g++ 12 miscompiles a co_await in a loop condition.
  for (;;) {
    auto value = co_await chan->Receive();
    if (!value) co_return;
    ++*received;
  }
}

awaitable<void> sendMany(std::shared_ptr<Chan<int>> chan, int count) {
  for (int i = 0; i < count; ++i) co_await chan->Send(i);
  chan->Close();
}

TEST(ChanTest, LongHandOverSequenceOnOneThread) {
  asio::io_context io(1);
  auto chan = Chan<int>::Make();
  int received = 0;
  asio::co_spawn(io, receiveUntilClosed(chan, &received), asio::detached);
  asio::co_spawn(io, sendMany(chan, 1000), asio::detached);
  io.run_for(std::chrono::seconds(10));
  EXPECT_EQ(received, 1000);
}

// Many senders, receivers and selects on several threads: every value is
// received exactly once and nobody hangs.
TEST(ChanStressTest, EveryValueIsReceivedExactlyOnceAcrossThreads) {
  constexpr int kSenders = 8;
  constexpr int kPerSender = 2000;
  constexpr int kTotal = kSenders * kPerSender;
  asio::thread_pool pool(4);
  std::vector<std::shared_ptr<Chan<int>>> chans = {Chan<int>::Make(0), Chan<int>::Make(1),
                                                   Chan<int>::Make(3)};
  std::vector<std::atomic<int>> seen(kTotal);
  std::atomic<int> received{0};

  auto send = [](std::vector<std::shared_ptr<Chan<int>>> chans, int first) -> awaitable<void> {
    for (int i = 0; i < kPerSender; ++i) {
      const int v = first + i;
      if (i % 2 == 0) {
        EXPECT_TRUE(co_await chans[v % 3]->Send(v));
      } else {
        SendCase<int> s0(*chans[0], v);
        SendCase<int> s1(*chans[1], v);
        SendCase<int> s2(*chans[2], v);
        co_await Select(s0, s1, s2);
        EXPECT_EQ(s0.delivered + s1.delivered + s2.delivered, 1);
      }
    }
  };
  auto receive = [](std::vector<std::shared_ptr<Chan<int>>> chans, bool use_select,
                    std::vector<std::atomic<int>>* seen, std::atomic<int>* count) -> awaitable<void> {
    for (;;) {
      std::optional<int> v;
      if (use_select) {
        RecvCase<int> r0(*chans[0]);
        RecvCase<int> r1(*chans[1]);
        RecvCase<int> r2(*chans[2]);
        const std::size_t i = co_await Select(r0, r1, r2);
        v = i == 0 ? r0.value : i == 1 ? r1.value : r2.value;
      } else {
        v = co_await chans[count->load() % 3]->Receive();
      }
      if (!v) co_return;
      (*seen)[*v].fetch_add(1);
      count->fetch_add(1);
    }
  };
  for (int r = 0; r < 6; ++r) {
    asio::co_spawn(pool, receive(chans, r % 2 == 0, &seen, &received), asio::detached);
  }
  for (int s = 0; s < kSenders; ++s) {
    asio::co_spawn(pool, send(chans, s * kPerSender), asio::detached);
  }
  // Once every value is in, or the bound is over, closing all three channels
  // ends every task: a sender still waiting fails, and plain receivers that
  // sit on one channel wake up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (received.load() < kTotal && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (auto& c : chans) c->Close();
  pool.join();
  EXPECT_EQ(received.load(), kTotal);
  for (int v = 0; v < kTotal; ++v) ASSERT_EQ(seen[v].load(), 1) << v;
}

}  // namespace
}  // namespace sb::async
