#include "lib/infrastructure/async/chan.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <variant>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "lib/infrastructure/async/async_testing.h"

namespace sb::async {
namespace {

using asio::awaitable;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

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

awaitable<void> sendOne(std::shared_ptr<Chan<int>> chan, int value) { co_await chan->Send(value); }
awaitable<void> receiveOne(std::shared_ptr<Chan<int>> chan) { co_await chan->Receive(); }

// What is left in a channel, in order.
std::vector<int> drain(Chan<int>& chan) {
  std::vector<int> left;
  for (std::optional<int> value; chan.TryReceive(value) == TryResult::kDone;) left.push_back(*value);
  return left;
}

// A wait that a timer outraces ends, and leaves its channel as if it had
// never waited: nothing taken, nothing delivered, no waiter left behind.
TEST(ChanCancelTest, AWaitThatLosesToATimerLeavesTheChannelAsItWas) {
  struct Case {
    const char* name;
    std::size_t capacity;
    bool send;
  };
  const Case cases[] = {
      {"receive on a hand-over channel", 0, false},
      {"receive on an empty buffered channel", 1, false},
      {"send on a hand-over channel", 0, true},
      {"send on a full channel", 1, true},
  };
  for (const Case& c : cases) {
    asio::io_context io;
    auto chan = Chan<int>::Make(c.capacity);
    int first = 1;
    if (c.send && c.capacity > 0) {
      ASSERT_EQ(chan->TrySend(first), TryResult::kDone);
    }
    RunForTest(
        io,
        [&]() -> awaitable<void> {
          auto wait = c.send ? sendOne(chan, 2) : receiveOne(chan);
          const auto winner = co_await (std::move(wait) || Elapse(50ms));
          EXPECT_EQ(winner.index(), 1u) << c.name;
        }(),
        5s);
    if (c.send) {
      EXPECT_EQ(drain(*chan), c.capacity > 0 ? std::vector<int>{1} : std::vector<int>{}) << c.name;
    } else {
      int probe = 3;
      EXPECT_EQ(chan->TrySend(probe), c.capacity > 0 ? TryResult::kDone : TryResult::kWouldBlock) << c.name;
    }
  }
}

// A receive in a task of its own, whose cancellation slot is `signal`'s and
// which lets every kind of cancellation through; it waits once made.
struct CancellableReceive {
  CancellableReceive() {
    asio::co_spawn(
        io, [](std::shared_ptr<Chan<int>> chan) -> awaitable<std::optional<int>> {
          co_await asio::this_coro::reset_cancellation_state(asio::enable_total_cancellation());
          co_return co_await chan->Receive();
        }(chan),
        asio::bind_cancellation_slot(signal.slot(), [this](std::exception_ptr e, std::optional<int> v) {
          thrown = e;
          received = v;
        }));
    RunReadyTasks(io);
  }

  asio::io_context io;
  std::shared_ptr<Chan<int>> chan = Chan<int>::Make();
  asio::cancellation_signal signal;
  std::exception_ptr thrown;
  std::optional<int> received;
};

TEST(ChanCancelTest, EveryKindOfCancellationEndsAWaitWithOperationAborted) {
  for (const auto type : {asio::cancellation_type::terminal, asio::cancellation_type::partial,
                          asio::cancellation_type::total}) {
    CancellableReceive wait;
    wait.signal.emit(type);
    RunReadyTasks(wait.io);
    EXPECT_EQ(ErrorOf(wait.thrown), asio::error::operation_aborted) << static_cast<int>(type);
    int probe = 3;
    EXPECT_EQ(wait.chan->TrySend(probe), TryResult::kWouldBlock);
  }
}

// A counterpart that took the waiting receive first wins: the value is
// received, and the cancellation that comes before the receive resumes
// changes nothing.
TEST(ChanCancelTest, AReceiveThatACounterpartTookCompletesDespiteALaterCancellation) {
  CancellableReceive wait;
  int value = 5;
  ASSERT_EQ(wait.chan->TrySend(value), TryResult::kDone);
  wait.signal.emit(asio::cancellation_type::terminal);
  RunReadyTasks(wait.io);
  EXPECT_FALSE(wait.thrown);
  EXPECT_EQ(wait.received, 5);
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

// Runs `wait` as a task of its own until `delay` has passed, then cancels it
// and returns how it ended: its value, or what it threw. Unlike with `||`,
// which keeps only the first result, the result of a wait that completed in
// the same turn as the timer is seen too.
template <typename T>
awaitable<std::variant<T, std::exception_ptr>> cancelAfter(awaitable<T> wait,
                                                           std::chrono::steady_clock::duration delay) {
  asio::cancellation_signal signal;
  std::optional<std::variant<T, std::exception_ptr>> ended;
  asio::co_spawn(co_await asio::this_coro::executor, std::move(wait),
                 asio::bind_cancellation_slot(signal.slot(), [&ended](std::exception_ptr thrown, T value) {
                   if (thrown) {
                     ended.emplace(thrown);
                   } else {
                     ended.emplace(std::move(value));
                   }
                 }));
  co_await Elapse(delay);
  signal.emit(asio::cancellation_type::terminal);
  while (!ended) co_await YieldTurn();
  co_return std::move(*ended);
}

// Waits that timers cancel race with a counterpart on another thread: every
// value a send delivered is received exactly once or is still in the
// channel, and a send that a cancellation ended delivered nothing.
TEST(ChanCancelStressTest, NoValueIsLostOrDuplicatedWhenACancellationRacesACounterpart) {
  struct Case {
    const char* name;
    std::size_t capacity;
    bool cancel_receives;  // else the sends are cancelled
  };
  const Case cases[] = {
      {"cancelled receives, hand-over", 0, true},
      {"cancelled receives, buffered", 1, true},
      {"cancelled sends, hand-over", 0, false},
      {"cancelled sends, buffered", 2, false},
  };
  constexpr int kValues = 2000;
  int cancelledInAll = 0;
  for (const Case& c : cases) {
    asio::io_context io(1);
    auto chan = Chan<int>::Make(c.capacity);
    std::vector<int> sent;      // delivered by a send
    std::vector<int> received;  // taken by a receive
    std::vector<int> other;     // what the other thread did, joined at the end
    int cancelled = 0;
    std::atomic<bool> done{false};
    std::mt19937 random(7);
    // Some timers fire before the counterpart comes, some race it, some come late.
    auto race = [&random] { return std::chrono::microseconds(random() % 60); };

    // Now and then the counterpart comes late, so that some timers fire
    // first even where they are coarse and the counterpart always runs (Wine).
    auto lateNowAndThen = [](int v) {
      if (v % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    std::thread counterpart([&] {
      if (c.cancel_receives) {
        for (int v = 0; v < kValues; ++v) {
          lateNowAndThen(v);
          int value = v;
          while (chan->TrySend(value) == TryResult::kWouldBlock) std::this_thread::yield();
          other.push_back(v);
        }
        done = true;
      } else {
        while (!done) {
          std::optional<int> value;
          if (chan->TryReceive(value) == TryResult::kDone) {
            other.push_back(*value);
            lateNowAndThen(*value);
          } else {
            std::this_thread::yield();
          }
        }
      }
    });
    RunForTest(
        io,
        [&]() -> awaitable<void> {
          if (c.cancel_receives) {
            while (!done) {
              const auto ended = co_await cancelAfter(chan->Receive(), race());
              if (ended.index() == 0) {
                received.push_back(*std::get<0>(ended));
              } else {
                EXPECT_EQ(ErrorOf(std::get<1>(ended)), asio::error::operation_aborted);
                ++cancelled;
              }
            }
            co_return;
          }
          for (int v = 0; v < kValues; ++v) {
            const auto ended = co_await cancelAfter(chan->Send(v), race());
            if (ended.index() == 0) {
              EXPECT_TRUE(std::get<0>(ended));
              sent.push_back(v);
            } else {
              EXPECT_EQ(ErrorOf(std::get<1>(ended)), asio::error::operation_aborted);
              ++cancelled;
            }
          }
          done = true;
        }(),
        std::chrono::seconds(120));
    counterpart.join();
    if (c.cancel_receives) {
      sent = other;
    } else {
      received = other;
    }
    for (int v : drain(*chan)) received.push_back(v);
    std::multiset<int> want(sent.begin(), sent.end());
    std::multiset<int> got(received.begin(), received.end());
    EXPECT_EQ(got, want) << c.name;
    EXPECT_GT(sent.size(), 0u) << c.name;
    cancelledInAll += cancelled;
  }
  // Some cancellations won their race, or the test proved nothing. Not each
  // case: where timers are coarse (Wine), a buffered send may never wait.
  EXPECT_GT(cancelledInAll, 0);
}

}  // namespace
}  // namespace sb::async
