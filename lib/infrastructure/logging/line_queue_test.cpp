#include "lib/infrastructure/logging/line_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace sb::logging {
namespace {

using std::chrono::steady_clock;

constexpr auto kGenerous = std::chrono::seconds(30);

// A reader that takes nothing until it is released; what it took so far is
// kept in order.
class HeldReader final {
 public:
  LineQueue::Write Write() {
    return [this](std::string_view lines) {
      std::unique_lock lock(mutex_);
      written_ += lines;
      ++writes_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    };
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Until the queue's thread is inside a write, holding what it took.
  void AwaitWrites(int count) {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, kGenerous, [&] { return writes_ >= count; }));
  }
  std::string written() {
    std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string written_;
  int writes_ = 0;
  bool released_ = false;
};

const LineQueue::Notice kNotice = [](std::uint64_t dropped, std::string& line) {
  line += "dropped " + std::to_string(dropped) + "\n";
};

TEST(LineQueueTest, WhatDoesNotFitIsDroppedAndCountedBeforeTheNextLine) {
  HeldReader reader;
  std::optional<LineQueue> queue(std::in_place, reader.Write(), 16);
  queue->Push("held\n", kNotice);
  reader.AwaitWrites(1);
  EXPECT_FALSE(queue->DropIfFull());
  for (const char* line : {"one\n", "two\n", "three\n", "four\n", "five\n"}) queue->Push(line, kNotice);
  EXPECT_TRUE(queue->DropIfFull());  // no line laid out in vain while nothing can be taken
  reader.Release();
  ASSERT_TRUE(queue->Flush(steady_clock::now() + kGenerous));
  EXPECT_EQ(reader.written(), "held\none\ntwo\nthree\n");
  EXPECT_FALSE(queue->DropIfFull());

  queue->Push("six\n", kNotice);
  queue->Push("7\n", kNotice);
  queue.reset();  // writes what waits
  EXPECT_EQ(reader.written(), "held\none\ntwo\nthree\ndropped 3\nsix\n7\n");
}

TEST(LineQueueTest, NoticeThatDoesNotFitWithItsLineWaitsForRoom) {
  HeldReader reader;
  LineQueue queue(reader.Write(), 16);
  queue.Push("held\n", kNotice);
  reader.AwaitWrites(1);
  queue.Push("0123456789\n", kNotice);
  queue.Push("dropped\n", kNotice);
  queue.Push("ab\n", kNotice);  // fits alone, but not behind the notice
  reader.Release();
  ASSERT_TRUE(queue.Flush(steady_clock::now() + kGenerous));
  queue.Push("now\n", kNotice);
  ASSERT_TRUE(queue.Flush(steady_clock::now() + kGenerous));
  EXPECT_EQ(reader.written(), "held\n0123456789\ndropped 2\nnow\n");
}

TEST(LineQueueTest, LineLongerThanTheBoundIsTakenWhenNothingWaits) {
  HeldReader reader;
  LineQueue queue(reader.Write(), 8);
  queue.Push("held\n", kNotice);
  reader.AwaitWrites(1);
  queue.Push("longer than eight\n", kNotice);
  queue.Push("x\n", kNotice);
  reader.Release();
  ASSERT_TRUE(queue.Flush(steady_clock::now() + kGenerous));
  EXPECT_EQ(reader.written(), "held\nlonger than eight\n");
}

TEST(LineQueueTest, FlushWaitsForTheWriteAndGivesUpAtTheDeadline) {
  HeldReader reader;
  LineQueue queue(reader.Write(), 1024);
  queue.Push("held\n", kNotice);
  reader.AwaitWrites(1);
  queue.Push("behind\n", kNotice);
  EXPECT_FALSE(queue.Flush(steady_clock::now() + std::chrono::milliseconds(50)));
  reader.Release();
  EXPECT_TRUE(queue.Flush(steady_clock::now() + kGenerous));
  EXPECT_EQ(reader.written(), "held\nbehind\n");
}

}  // namespace
}  // namespace sb::logging
