#include "lib/infrastructure/async/async_shared_mutex.h"

#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "lib/infrastructure/async/async_testing.h"

namespace sb::async {
namespace {

using asio::awaitable;

TEST(AsyncSharedMutexTest, ReadersShareAndWriterWaitsForThem) {
  asio::io_context io;
  AsyncSharedMutex mutex;
  EXPECT_TRUE(mutex.TryLock());
  std::vector<int> log;
  for (int i = 1; i <= 2; ++i) {
    asio::co_spawn(
        io, [](AsyncSharedMutex* m, std::vector<int>* log, int id) -> awaitable<void> {
          co_await m->LockShared();
          log->push_back(id);
          // Holds the lock until the other reader is in too, or the bound ends.
          co_await Eventually([log] { return log->size() >= 2; });
          log->push_back(-id);
          m->UnlockShared();
        }(&mutex, &log, i),
        asio::detached);
  }
  RunReadyTasks(io);  // both readers now wait
  EXPECT_TRUE(log.empty());  // held for writing
  mutex.Unlock();
  RunForTest(io, [&]() -> awaitable<void> {
    co_await mutex.Lock();  // waits for both readers
  }());
  EXPECT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0] * log[1], 2);  // both readers were in at once
  mutex.Unlock();
}

}  // namespace
}  // namespace sb::async
