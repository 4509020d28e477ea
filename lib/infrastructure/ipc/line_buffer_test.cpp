#include "lib/infrastructure/ipc/line_buffer.h"

#include <gtest/gtest.h>

#include "lib/infrastructure/ipc/protocol.h"
#include "lib/infrastructure/ipc/readable_socket.h"

namespace sb::ipc {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

class LineBufferTest : public ::testing::Test {
 protected:
  // Appends `bytes` as reads of the largest size would, making room first.
  static void receive(LineBuffer& buffer, std::size_t bytes, char c = 'A') {
    for (std::size_t at = 0; at < bytes; at += kLongReadSize) {
      buffer.MakeRoom(kLongReadSize);
      buffer.Bytes().append(std::min(kLongReadSize, bytes - at), c);
      buffer.Received();
    }
  }
  // The client's long line has been handed over; `tail` bytes of its next one remain.
  static void takeLine(LineBuffer& buffer, std::size_t tail) {
    buffer.Bytes().erase(0, buffer.Bytes().size() - tail);
  }

  std::shared_ptr<memory::MemoryBudget> budget_ = std::make_shared<memory::MemoryBudget>();
  memory::SpareRoom spare_{budget_};
};

// What follows a long line, however long, leaves its room; the room is kept
// for the next one, and counted as kept.
TEST_F(LineBufferTest, TailOfALongLineLeavesItsRoom) {
  for (const std::size_t tail : {std::size_t{0}, std::size_t{60} << 10, std::size_t{100} << 10, std::size_t{900} << 10}) {
    LineBuffer buffer(spare_);
    receive(buffer, 3 * kMiB, 'A');
    buffer.Bytes().replace(buffer.Bytes().size() - tail, tail, tail, 'B');
    buffer.Received();
    EXPECT_GE(buffer.Held(), buffer.Bytes().capacity()) << tail;
    EXPECT_GE(buffer.Held(), 3 * kMiB) << tail;
    takeLine(buffer, tail);
    EXPECT_TRUE(buffer.Fit(false)) << tail;
    EXPECT_EQ(buffer.Bytes(), std::string(tail, 'B')) << tail;
    EXPECT_LT(buffer.Bytes().capacity(), 2 * tail + 64) << tail;
    EXPECT_LT(buffer.Held(), tail + (8 << 10)) << tail;
    EXPECT_TRUE(spare_.Holds()) << tail;
  }
}

// A long line behind a long one keeps the room unless the room's written
// pages are far more than it needs; then it moves to a fresh room.
TEST_F(LineBufferTest, LongLineBehindALongLineMovesOnlyFromAMuchLargerRoom) {
  struct Case {
    std::size_t line, tail;
    bool moves;
  };
  for (const Case c : {Case{5 * kMiB, 2 * kMiB, false}, Case{16 * kMiB, 1 * kMiB, true}}) {
    LineBuffer buffer(spare_);
    receive(buffer, c.line);
    const char* room = buffer.Bytes().data();
    takeLine(buffer, c.tail);
    EXPECT_EQ(buffer.Fit(true), c.moves) << c.line;
    EXPECT_EQ(buffer.Bytes().data() != room, c.moves) << c.line;
    EXPECT_EQ(buffer.Bytes().size(), c.tail) << c.line;
    EXPECT_GE(buffer.Bytes().capacity(), c.tail + kLongReadSize) << c.line;
    // The room is counted whole: at most twice what it was made for, and whole large pages.
    EXPECT_LE(buffer.Held(), 2 * (c.moves ? c.tail + kLongReadSize : c.line) + 4 * kMiB) << c.line;
    spare_.GiveBack();
  }
}

// The next long line, of any client, takes the kept room and its written pages.
TEST_F(LineBufferTest, NextLongLineTakesTheKeptRoom) {
  const char* room = nullptr;
  std::size_t held = 0;
  {
    LineBuffer first(spare_);
    receive(first, 3 * kMiB);
    room = first.Bytes().data();
    held = first.Held();
    takeLine(first, 0);
    first.Fit(true);
  }
  EXPECT_EQ(budget_->Held(), held);
  LineBuffer second(spare_);
  receive(second, 2 * kMiB, 'C');
  EXPECT_EQ(second.Bytes().data(), room);
  EXPECT_EQ(second.Bytes(), std::string(2 * kMiB, 'C'));
  EXPECT_EQ(second.Held(), held);
  EXPECT_FALSE(spare_.Holds());
}

// A long line's room grows in steps as the line does, each counted whole as
// it is taken: the buffer never takes more room than it counts, and never
// much more than twice its bytes.
TEST_F(LineBufferTest, LongLineGrowsItsRoomInCountedSteps) {
  LineBuffer buffer(spare_);
  std::size_t received = 0;
  for (const std::size_t bytes : {2 * kMiB, 5 * kMiB, 11 * kMiB, kMaxLineText}) {
    receive(buffer, bytes - received);
    received = bytes;
    EXPECT_GE(buffer.Held(), buffer.Bytes().capacity()) << bytes;
    EXPECT_LE(buffer.Held(), 2 * (bytes + kLongReadSize) + 4 * kMiB) << bytes;
    EXPECT_EQ(buffer.Bytes(), std::string(bytes, 'A'));
  }
}

// A short line is counted at the pages its buffer takes, not at its bytes.
TEST_F(LineBufferTest, ShortLineIsCountedInWholePages) {
  LineBuffer buffer(spare_);
  EXPECT_EQ(buffer.Held(), 0u);
  buffer.Bytes().append(3000, 'A');
  buffer.Received();
  EXPECT_GE(buffer.Held(), buffer.Bytes().capacity());
  EXPECT_EQ(buffer.Held() % 4096, 0u);
}

// Once every line of a buffer has been handed over, the buffer goes, whether
// the client pauses or not: a client that has sent lines and waits holds
// nothing more than one that has sent none.
TEST_F(LineBufferTest, BufferEmptiedOfItsLinesGoes) {
  for (const bool drained : {true, false}) {
    LineBuffer buffer(spare_);
    buffer.Bytes().append(1500, 'A');
    buffer.Received();
    takeLine(buffer, 0);
    EXPECT_FALSE(buffer.Fit(drained));
    EXPECT_EQ(buffer.Held(), 0u) << drained;
    EXPECT_LT(buffer.Bytes().capacity(), sizeof(std::string)) << drained;
  }
}

}  // namespace
}  // namespace sb::ipc
