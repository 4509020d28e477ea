#include "lib/infrastructure/async/spawn.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include <asio/io_context.hpp>

#include "lib/infrastructure/async/async_testing.h"
#include "lib/infrastructure/async/chan.h"

namespace sb::async {
namespace {

using asio::awaitable;

// Parameters, not captures: a spawned task outlives the expression that made it.
awaitable<void> noteThenReceive(std::vector<int>& seen, Chan<int>& values) {
  seen.push_back(1);
  seen.push_back(*co_await values.Receive());
}

awaitable<void> mark(bool& ran) {
  ran = true;
  co_return;
}

awaitable<void> receiveThenThrow(Chan<int>& values, bool& ended) {
  co_await values.Receive();
  ended = true;
  throw std::runtime_error("task fault");
}

awaitable<void> send(Chan<int>& values, int value) { co_await values.Send(value); }

// On the executor's thread a task starts at once; one spawned by another
// task runs until it waits, then the spawning one goes on.
TEST(SpawnTest, RunsAtOnceUntilItWaitsWhenCalledOnTheExecutorsThread) {
  asio::io_context io;
  Chan<int> values;
  std::vector<int> seen;
  RunForTest(io, [&]() -> awaitable<void> {
    Spawn(io.get_executor(), noteThenReceive(seen, values));
    seen.push_back(2);
    co_await values.Send(3);
  }());
  RunReadyTasks(io);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST(SpawnTest, CalledOffTheExecutorTheTaskWaitsForTheExecutorToRun) {
  asio::io_context io;
  bool ran = false;
  Spawn(io.get_executor(), mark(ran));
  EXPECT_FALSE(ran);
  io.run();
  EXPECT_TRUE(ran);
}

// A task that waits on a queue holds the io_context's work: run() does not
// return under it.
TEST(SpawnTest, AWaitingTaskKeepsTheIoContextRunning) {
  asio::io_context io;
  Chan<int> values;
  std::vector<int> seen;
  bool ran = false;
  Spawn(io.get_executor(), noteThenReceive(seen, values));
  io.poll();
  EXPECT_FALSE(io.stopped());
  Spawn(io.get_executor(), send(values, 1));
  Spawn(io.get_executor(), mark(ran));
  io.run();
  EXPECT_EQ(seen, (std::vector<int>{1, 1}));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(io.stopped());
}

// A throw that the task does not handle is not lost: it leaves run(), whose
// caller ends the process as a failure.
TEST(SpawnTest, AThrowLeavesTheIoContextsRun) {
  asio::io_context io;
  Chan<int> values;
  bool ended = false;
  Spawn(io.get_executor(), receiveThenThrow(values, ended));
  Spawn(io.get_executor(), send(values, 1));
  EXPECT_THROW(
      {
        try {
          io.run();
        } catch (const std::runtime_error& thrown) {
          EXPECT_STREQ(thrown.what(), "task fault");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace sb::async
