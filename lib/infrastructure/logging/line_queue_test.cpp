#include "lib/infrastructure/logging/line_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sb::logging {
namespace {

using std::chrono::steady_clock;

constexpr auto kGenerous = std::chrono::seconds(30);

// A reader that takes nothing until it is allowed to: each write waits for
// a permit of its own. What it took so far is kept in order, write by write.
class HeldReader final {
 public:
  LineQueue::Write Write() {
    return [this](std::string_view lines) {
      std::unique_lock lock(mutex_);
      pieces_.emplace_back(lines);
      const int write = ++writes_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return write <= allowed_; });
    };
  }
  void Allow(int writes) {
    std::lock_guard lock(mutex_);
    allowed_ += writes;
    changed_.notify_all();
  }
  void Release() { Allow(1 << 30); }
  // Until the queue's thread is inside a write, holding what it took.
  void AwaitWrites(int count) {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, kGenerous, [&] { return writes_ >= count; }));
  }
  std::vector<std::string> pieces() {
    std::lock_guard lock(mutex_);
    return pieces_;
  }
  std::string written() {
    std::string all;
    for (const std::string& piece : pieces()) all += piece;
    return all;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> pieces_;
  int writes_ = 0;
  int allowed_ = 0;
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

// The process may end while a write waits: no write may hold part of a line.
TEST(LineQueueTest, WritesWholeLinesAPieceAtATime) {
  HeldReader reader;
  LineQueue queue(reader.Write(), 1 << 20);
  queue.Push("held\n", kNotice);
  reader.AwaitWrites(1);
  std::string pushed = "held\n";
  for (int i = 0; i < 100; ++i) {
    const std::string line = std::to_string(i) + std::string(i == 50 ? 6000 : 97, 'x') + "\n";
    queue.Push(line, kNotice);
    pushed += line;
  }
  reader.Release();
  ASSERT_TRUE(queue.Flush(steady_clock::now() + kGenerous));
  EXPECT_EQ(reader.written(), pushed);
  for (const std::string& piece : reader.pieces()) {
    EXPECT_TRUE(piece.ends_with('\n')) << piece;
    const bool one_line = piece.find('\n') == piece.size() - 1;
    EXPECT_TRUE(piece.size() <= LineQueue::kPieceBytes || one_line) << piece.size() << " bytes";
  }
}

TEST(LineQueueTest, FinishCountsWhatItDidNotWriteWithWhatWasDroppedInALastNotice) {
  HeldReader reader;
  std::optional<LineQueue> queue(std::in_place, reader.Write(), 16);
  queue->Push("held\n", kNotice);
  reader.AwaitWrites(1);
  for (const char* line : {"one\n", "two\n", "three\n", "four\n", "five\n"}) queue->Push(line, kNotice);
  reader.Allow(1);
  reader.AwaitWrites(2);  // the output holds "one" to "three"
  for (const char* line : {"six\n", "7\n", "eight\n"}) queue->Push(line, kNotice);
  // Waiting: a notice of two, "six" and "7"; "eight" dropped.
  const auto now = steady_clock::now();
  EXPECT_FALSE(queue->Finish(now, now, kNotice));  // gives up while the output holds a write
  reader.Release();
  queue.reset();
  EXPECT_EQ(reader.written(), "held\none\ntwo\nthree\ndropped 5\n");
}

// Lines dropped with no line after them, as the last lines before an exit
// often are, are told all the same.
TEST(LineQueueTest, FinishWritesWhatIsQueuedWhileThereIsTime) {
  HeldReader reader;
  LineQueue queue(reader.Write(), 16);
  queue.Push("held\n", kNotice);
  reader.AwaitWrites(1);
  for (const char* line : {"one\n", "two\n", "three\n", "four\n"}) queue.Push(line, kNotice);
  reader.Release();
  const auto later = steady_clock::now() + kGenerous;
  EXPECT_TRUE(queue.Finish(later, later, kNotice));
  EXPECT_EQ(reader.written(), "held\none\ntwo\nthree\ndropped 1\n");
}

}  // namespace
}  // namespace sb::logging
