#include <memory>
#include <new>
#include <optional>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "lib/infrastructure/async/chan.h"
#include "lib/infrastructure/async/channel_dispatcher.h"
#include "lib/infrastructure/async/select.h"
#include "lib/infrastructure/async/spawn.h"
#include "tests/out_of_memory/failing_allocations.h"

namespace sb::async {
namespace {

using asio::awaitable;
using testing::FailAllocation;
using testing::ForEachFailingAllocation;

// Runs what is ready on `io` until nothing is; false if a task still waits,
// which here only one that nobody will ever wake does.
bool RunUntilIdle(asio::io_context& io) {
  io.restart();
  io.poll();
  return io.stopped();
}

// A task as a connection's are: out of memory it ends, and says it ended.
awaitable<void> Ending(awaitable<void> task, std::shared_ptr<int> ended) {
  try {
    co_await std::move(task);
  } catch (const std::bad_alloc&) {
  }
  ++*ended;
}

// The close signal of a connection: two listeners wait for it, then one
// task sends it. A signal that cannot be sent closes the dispatcher instead.
TEST(ChannelOutOfMemoryTest, ADispatcherThatRunsOutOfMemoryLeavesNoListenerWaiting) {
  ForEachFailingAllocation([](std::size_t n) {
    asio::io_context io;
    auto dispatcher = NewChannelDispatcher<bool>(io.get_executor());
    auto ended = std::make_shared<int>(0);
    auto listen = [](std::shared_ptr<ClosableChannelDispatcher<bool>> d) -> awaitable<void> {
      auto subscription = co_await d->Subscribe();
      co_await subscription.Queue().Receive();
      co_await subscription.Unsubscribe();
    };
    auto signal = [](std::shared_ptr<ClosableChannelDispatcher<bool>> d) -> awaitable<void> {
      try {
        co_await d->Publish(true);
      } catch (const std::bad_alloc&) {
        d->Close();
        throw;
      }
    };
    Spawn(io.get_executor(), Ending(listen(dispatcher), ended));
    Spawn(io.get_executor(), Ending(listen(dispatcher), ended));
    FailAllocation(n);
    RunUntilIdle(io);
    try {
      Spawn(io.get_executor(), Ending(signal(dispatcher), ended));
    } catch (const std::bad_alloc&) {
      dispatcher->Close();
      ++*ended;
    }
    dispatcher.reset();
    const bool idle = RunUntilIdle(io);
    testing::StopFailing();
    EXPECT_TRUE(idle) << "with allocation " << n << " failing, a task still waits";
    EXPECT_EQ(*ended, 3) << "with allocation " << n << " failing";
  });
}

// A select and a plain send and receive whose waits may fail to begin; the
// channel they wait on is used again afterwards.
TEST(ChannelOutOfMemoryTest, AWaitThatCannotBeginLeavesItsChannelsUsable) {
  ForEachFailingAllocation(
      [](std::size_t n) {
        asio::io_context io;
        auto values = Chan<int>::Make();
        auto other = Chan<int>::Make();
        auto ended = std::make_shared<int>(0);
        auto receive = [](std::shared_ptr<Chan<int>> a, std::shared_ptr<Chan<int>> b) -> awaitable<void> {
          RecvCase<int> first(*a);
          RecvCase<int> second(*b);
          co_await Select(first, second);
          co_await a->Receive();
        };
        auto send = [](std::shared_ptr<Chan<int>> a) -> awaitable<void> {
          co_await a->Send(1);
          co_await a->Send(2);
        };
        Spawn(io.get_executor(), Ending(receive(values, other), ended));
        Spawn(io.get_executor(), Ending(send(values), ended));
        FailAllocation(n);
        RunUntilIdle(io);
        testing::StopFailing();
        // Whatever the failed wait left behind, the channels still work.
        values->Close();
        other->Close();
        EXPECT_TRUE(RunUntilIdle(io)) << "with allocation " << n << " failing, a task still waits";
        EXPECT_EQ(*ended, 2) << "with allocation " << n << " failing";
      });
}

}  // namespace
}  // namespace sb::async
