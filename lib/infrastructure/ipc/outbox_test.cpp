#include "lib/infrastructure/ipc/outbox.h"

#include <gtest/gtest.h>

#include <string>

#include <asio/read.hpp>

#include "lib/infrastructure/ipc/ipc_testing.h"
#include "lib/infrastructure/ipc/readable_socket.h"

namespace sb::ipc {
namespace {

std::string pongs(std::size_t count) {
  std::string lines;
  for (std::size_t i = 0; i < count; ++i) lines += PongLine();
  return lines;
}

class OutboxTest : public ::testing::Test {
 protected:
  OutboxTest() {
    SocketPair pair = ConnectLoopback(io_);
    client_ = std::move(pair.client);
    server_.emplace(std::move(pair.server));
  }

  std::string Receive(std::size_t size) {
    std::string bytes(size, '\0');
    asio::read(client_, asio::buffer(bytes));
    return bytes;
  }

  asio::io_context io_;
  asio::ip::tcp::socket client_{io_};
  std::optional<ReadableSocket> server_;
  Outbox outbox_;
};

// More pongs than one send takes go out in order, each once.
TEST_F(OutboxTest, PongsHeldBackAreSentTogether) {
  for (std::size_t count : {1, 2, 200}) {
    for (std::size_t i = 0; i < count; ++i) ASSERT_TRUE(outbox_.HoldPong());
    EXPECT_EQ(outbox_.Flush(*server_), "");
    EXPECT_EQ(Receive(count * PongLine().size()), pongs(count));
  }
  EXPECT_EQ(outbox_.Flush(*server_), "");  // nothing held back any more
}

// While a line is counted a pong would overtake it; once it is written or
// dropped, pongs are held back again.
TEST_F(OutboxTest, NoPongIsHeldBackWhileALineIsCounted) {
  EXPECT_EQ(outbox_.Queue(2), "");
  EXPECT_FALSE(outbox_.HoldPong());
  outbox_.Done();
  EXPECT_FALSE(outbox_.HoldPong());
  outbox_.Done();
  EXPECT_TRUE(outbox_.HoldPong());
}

// A line queued after pongs held back takes them along, counted, so that
// they are queued first and nothing is sent twice.
TEST_F(OutboxTest, ALineQueuedAfterPongsTakesThemAlong) {
  ASSERT_TRUE(outbox_.HoldPong());
  EXPECT_EQ(outbox_.Queue(), PongLine());
  EXPECT_EQ(outbox_.Flush(*server_), "");
  outbox_.Done();
  EXPECT_FALSE(outbox_.HoldPong());  // the line itself is still counted
  outbox_.Done();
  EXPECT_TRUE(outbox_.HoldPong());
}

// Replies held back keep their place among the pongs and go out in one send.
TEST_F(OutboxTest, RepliesHeldBackKeepTheirPlaceAmongThePongs) {
  std::string first = "first\n";
  std::string second = "second\n";
  ASSERT_TRUE(outbox_.HoldPong());
  ASSERT_TRUE(outbox_.Hold(first));
  ASSERT_TRUE(outbox_.HoldPong());
  ASSERT_TRUE(outbox_.HoldPong());
  ASSERT_TRUE(outbox_.Hold(second));
  const std::string expected = PongLine() + "first\n" + pongs(2) + "second\n";
  EXPECT_EQ(outbox_.Flush(*server_), "");
  EXPECT_EQ(Receive(expected.size()), expected);
  EXPECT_FALSE(outbox_.Holds());
}

// Past the most that may be held, a reply is queued, and what is held goes
// before it; once it is queued, nothing is held until it is done.
TEST_F(OutboxTest, ReplyPastTheMostHeldIsQueuedAfterWhatIsHeld) {
  std::string small = "small\n";
  std::string large(100 << 10, 'x');
  ASSERT_TRUE(outbox_.Hold(small));
  ASSERT_TRUE(outbox_.HoldPong());
  EXPECT_FALSE(outbox_.Hold(large));
  EXPECT_EQ(outbox_.Queue(), "small\n" + PongLine());
  std::string later = "later\n";
  EXPECT_FALSE(outbox_.Hold(later));
  outbox_.Done();
  outbox_.Done();
  EXPECT_TRUE(outbox_.Hold(later));
}

// A client that does not read: what the socket did not take comes back,
// counted, and with what was sent it makes every pong once.
TEST_F(OutboxTest, WhatTheSocketDidNotTakeIsReturnedCounted) {
  const std::size_t count = (16 << 20) / PongLine().size();
  for (std::size_t i = 0; i < count; ++i) ASSERT_TRUE(outbox_.HoldPong());
  const std::string rest = outbox_.Flush(*server_);
  ASSERT_FALSE(rest.empty());
  const std::size_t sent = count * PongLine().size() - rest.size();
  EXPECT_EQ(Receive(sent) + rest, pongs(count));
  EXPECT_FALSE(outbox_.HoldPong());
  outbox_.Done();
  EXPECT_TRUE(outbox_.HoldPong());
}

// Queued lines are taken in the order they were queued, no more than the
// pump asks for; until written they count as unsent.
TEST_F(OutboxTest, QueuedLinesAreTakenInOrderAsManyAsAsked) {
  const std::string lines[] = {"a\n", "bb\n", "ccc\n", "dddd\n"};
  EXPECT_EQ(outbox_.Queue(std::size(lines)), "");
  for (const std::string& line : lines) outbox_.Keep(line);
  EXPECT_EQ(outbox_.Kept(), 4u);
  EXPECT_EQ(outbox_.Unsent(), 14u);
  const struct {
    std::size_t lines, bytes;
    std::vector<std::string> taken;
  } takes[] = {
      {1, 100, {"a\n"}},
      {8, 4, {"bb\n", "ccc\n"}},  // the line that reaches the bytes is the last
      {8, 100, {"dddd\n"}},
      {8, 100, {}},
  };
  for (const auto& take : takes) {
    std::vector<OutgoingLine> batch;
    outbox_.Take(batch, take.lines, take.bytes);
    std::vector<std::string> texts;
    for (const OutgoingLine& line : batch) texts.emplace_back(line.Text());
    EXPECT_EQ(texts, take.taken);
    for (const OutgoingLine& line : batch) outbox_.Done(line.Bytes());
  }
  EXPECT_EQ(outbox_.Taken(), 4u);
  EXPECT_EQ(outbox_.Unsent(), 0u);
  EXPECT_TRUE(outbox_.HoldPong());
}

// Once the write pump has ended, what was queued is dropped and no longer
// counted, and pongs are held back again.
TEST_F(OutboxTest, DroppedLinesAreNoLongerCounted) {
  EXPECT_EQ(outbox_.Queue(2), "");
  outbox_.Keep(std::string("one\n"));
  outbox_.Keep(std::string("two\n"));
  outbox_.DropKept();
  EXPECT_EQ(outbox_.Unsent(), 0u);
  EXPECT_EQ(outbox_.Taken(), outbox_.Kept());
  EXPECT_TRUE(outbox_.HoldPong());
}

}  // namespace
}  // namespace sb::ipc
