#include "lib/infrastructure/async/blocking_mutex.h"

#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace sb::async {
namespace {

constexpr int kThreads = 4;
constexpr int kRounds = 20000;

template <typename Body>
void OnThreads(int count, Body body) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) threads.emplace_back([&body, i] { body(i); });
  for (auto& thread : threads) thread.join();
}

// Plain counters: a lost update or (under TSan) a race shows a lock that let two in.
TEST(BlockingMutexTest, LetsOneThreadInAtATime) {
  BlockingMutex mutex;
  long counter = 0;
  OnThreads(kThreads, [&](int) {
    for (int i = 0; i < kRounds; ++i) {
      std::lock_guard lock(mutex);
      ++counter;
    }
  });
  EXPECT_EQ(counter, long{kThreads} * kRounds);
  EXPECT_TRUE(mutex.try_lock());
  EXPECT_FALSE(mutex.try_lock());
  mutex.unlock();
}

// Writers keep the two halves equal; a reader that saw them differ got in during a write.
TEST(BlockingSharedMutexTest, ReadersNeverSeeAWriteHalfDone) {
  BlockingSharedMutex mutex;
  long first = 0, second = 0;
  std::atomic<int> torn{0};
  OnThreads(kThreads, [&](int index) {
    for (int i = 0; i < kRounds; ++i) {
      if (index % 2 == 0) {
        std::unique_lock lock(mutex);
        ++first;
        ++second;
      } else {
        std::shared_lock lock(mutex);
        if (first != second) ++torn;
      }
    }
  });
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(first, long{kThreads / 2} * kRounds);
}

TEST(BlockingSharedMutexTest, ReadersShareTheLock) {
  BlockingSharedMutex mutex;
  std::shared_lock held(mutex);
  std::thread other([&] { std::shared_lock also(mutex); });  // would wait for ever if readers excluded each other
  other.join();
}

}  // namespace
}  // namespace sb::async
