#include "lib/infrastructure/ipc/readable_socket.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "lib/infrastructure/async/async_testing.h"
#include "lib/infrastructure/ipc/ipc_testing.h"

namespace sb::ipc {
namespace {

using asio::awaitable;
using namespace asio::experimental::awaitable_operators;
using async::Elapse;
using async::Eventually;
using async::RunForTest;
using async::RunReadyTasks;

class ReadableSocketTest : public ::testing::Test {
 protected:
  ReadableSocketTest() {
    SocketPair pair = ConnectLoopback(io_);
    client_ = std::move(pair.client);
    server_.emplace(std::move(pair.server));
  }

  void Write(std::string_view bytes) { asio::write(client_, asio::buffer(bytes)); }
  // The client goes at once: the kernel answers with a reset, not an end of stream.
  void Reset() {
    client_.set_option(asio::socket_base::linger(true, 0));
    client_.close();
  }

  asio::io_context io_;
  asio::ip::tcp::socket client_{io_};
  std::optional<ReadableSocket> server_;
};

// A read that drained the socket does not miss bytes that come before the
// next read starts, nor bytes that come while it waits; each read adds to
// what the string already holds.
TEST_F(ReadableSocketTest, ReadsWhatComesAfterTheSocketWasDrained) {
  RunForTest(io_, [&]() -> awaitable<void> {
    std::string into = "pending:";
    std::error_code error;
    Write("ab");
    EXPECT_EQ(co_await server_->ReadSome(into, error), 2u);
    Write("cd");
    EXPECT_EQ(co_await server_->ReadSome(into, error), 2u);
    asio::post(io_, [&] { Write("ef"); });
    EXPECT_EQ(co_await server_->ReadSome(into, error), 2u);
    EXPECT_FALSE(error);
    EXPECT_EQ(into, "pending:abcdef");
  }());
}

TEST_F(ReadableSocketTest, TakesAtMostOneReadSizeAndLeavesTheRest) {
  RunForTest(io_, [&]() -> awaitable<void> {
    Write(std::string(kReadSize + 10, 'x'));
    std::string into;
    std::error_code error;
    EXPECT_EQ(co_await server_->ReadSome(into, error), kReadSize);
    EXPECT_EQ(co_await server_->ReadSome(into, error), 10u);
    EXPECT_EQ(into, std::string(kReadSize + 10, 'x'));
  }());
}

TEST_F(ReadableSocketTest, EndOfStreamAndCancelAreErrorsWithNothingRead) {
  RunForTest(io_, [&]() -> awaitable<void> {
    std::string into;
    std::error_code error;
    asio::post(io_, [&] { server_->Cancel(); });  // once the read waits
    EXPECT_EQ(co_await server_->ReadSome(into, error), 0u);
    EXPECT_EQ(error, asio::error::operation_aborted);
    client_.shutdown(asio::ip::tcp::socket::shutdown_send);
    EXPECT_EQ(co_await server_->ReadSome(into, error), 0u);
    EXPECT_EQ(error, asio::error::eof);
    EXPECT_EQ(into, "");
  }());
}

// A read that a timer outraces ends with nothing read, and the next read
// takes what comes later.
TEST_F(ReadableSocketTest, AReadThatLosesToATimerEndsAndTheNextReadGoesOn) {
  RunForTest(
      io_,
      [&]() -> awaitable<void> {
        std::string into;
        std::error_code error;
        const auto winner = co_await (server_->ReadSome(into, error) || Elapse(std::chrono::milliseconds(50)));
        EXPECT_EQ(winner.index(), 1u);
        EXPECT_EQ(error, asio::error::operation_aborted);
        EXPECT_EQ(into, "");
        Write("ab");
        EXPECT_EQ(co_await server_->ReadSome(into, error), 2u);
        EXPECT_FALSE(error);
        EXPECT_EQ(into, "ab");
      }(),
      std::chrono::seconds(5));
}

// Cancelling a read cancels that read alone: a write under way on the same
// socket goes on and arrives whole.
TEST_F(ReadableSocketTest, ACancelledReadLeavesAWriteUnderWayWhole) {
  // More than the two ends' buffers hold, so the write waits for the client.
  std::string sent(32 << 20, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i % 251);
  RunForTest(
      io_,
      [&]() -> awaitable<void> {
        std::error_code write_error;
        std::size_t written = 0;
        bool write_done = false;
        asio::async_write(*server_, asio::buffer(sent), [&](std::error_code e, std::size_t n) {
          write_error = e;
          written = n;
          write_done = true;
        });
        std::string into;
        std::error_code error;
        co_await (server_->ReadSome(into, error) || Elapse(std::chrono::milliseconds(50)));
        EXPECT_EQ(error, asio::error::operation_aborted);
        EXPECT_FALSE(write_done);
        std::string got(sent.size(), '\0');
        co_await asio::async_read(client_, asio::buffer(got), asio::use_awaitable);
        EXPECT_TRUE(co_await Eventually([&] { return write_done; }));
        EXPECT_FALSE(write_error);
        EXPECT_EQ(written, sent.size());
        EXPECT_TRUE(got == sent);
      }(),
      std::chrono::seconds(60));
}

// The last bytes and the end of the stream often come together, with one
// readiness event for both: the read that takes the bytes must not leave the
// end behind unseen, or the connection would never close.
TEST_F(ReadableSocketTest, SeesTheEndThatCameWithTheLastBytes) {
  RunForTest(
      io_,
      [&]() -> awaitable<void> {
        std::string into;
        std::error_code error;
        asio::post(io_, [&] {  // once the read waits
          Write("ab");
          client_.shutdown(asio::ip::tcp::socket::shutdown_send);
        });
        EXPECT_EQ(co_await server_->ReadSome(into, error), 2u);
        EXPECT_FALSE(error);
        EXPECT_EQ(co_await server_->ReadSome(into, error), 0u);
        EXPECT_EQ(error, asio::error::eof);
        EXPECT_EQ(into, "ab");
      }(),
      std::chrono::seconds(5));
}

// However the client goes, with bytes unread or none, the reads take every
// byte it sent and then end: none waits for an event that will never come.
// The bytes and the end are there before the first read unless the case
// says the reader waits; a reply between the reads is a send that succeeds
// or fails.
TEST_F(ReadableSocketTest, EveryWayOfLeavingEndsTheReads) {
  enum class Leave { kFin, kReset };
  enum class When { kBeforeTheRead, kWhileTheReaderWaits, kAfterAReply };
  struct Case {
    const char* name;
    std::size_t bytes;
    Leave leave;
    When when;
  };
  const Case cases[] = {
      {"bytes then FIN", 2, Leave::kFin, When::kBeforeTheRead},
      {"bytes then reset", 2, Leave::kReset, When::kBeforeTheRead},
      {"more than one read of bytes then reset", 3 * kReadSize - 100, Leave::kReset, When::kBeforeTheRead},
      {"reset while the reader waits", 0, Leave::kReset, When::kWhileTheReaderWaits},
      {"bytes then reset while the reader waits", 2, Leave::kReset, When::kWhileTheReaderWaits},
      {"bytes, a reply, then reset", 2, Leave::kReset, When::kAfterAReply},
      {"bytes then FIN, then a reply", 2, Leave::kFin, When::kAfterAReply},
  };
  for (const Case& c : cases) {
    SocketPair pair = ConnectLoopback(io_);
    client_ = std::move(pair.client);
    server_.emplace(std::move(pair.server));
    const std::string sent(c.bytes, 'x');
    bool left = false;
    const auto leave = [&] {
      left = true;
      if (c.leave == Leave::kFin) return client_.shutdown(asio::ip::tcp::socket::shutdown_send);
      Reset();
    };
    if (!sent.empty()) Write(sent);
    if (c.when == When::kBeforeTheRead) {
      leave();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the end has come before the first read
    }
    std::string into;
    std::error_code error;
    RunForTest(
        io_,
        [&]() -> awaitable<void> {
          if (c.when == When::kWhileTheReaderWaits) asio::post(io_, leave);  // once the read waits
          for (int reads = 0; !error && reads < 10; ++reads) {
            const std::size_t before = into.size();
            co_await server_->ReadSome(into, error);
            if (c.when == When::kAfterAReply && !error && into.size() > before && !left) {
              std::error_code ignored;  // a reply to a client that has reset fails
              server_->WriteSome("pong\n", ignored);
              leave();
            }
          }
        }(),
        std::chrono::seconds(5));
    EXPECT_TRUE(error == asio::error::eof || error == asio::error::connection_reset) << c.name << ": " << error.message();
#ifndef _WIN32  // Windows drops what was unread when a reset comes
    EXPECT_EQ(into, sent) << c.name;
#endif
  }
}

// A read still waiting when its socket and then its io_context go is
// destroyed without being resumed; its memory and the task's frames go with
// it (the leak check of the asan preset sees to that).
TEST(ReadableSocketEndTest, AWaitingReadGoesWithItsIoContext) {
  bool resumed = false;
  {
    asio::io_context io;
    SocketPair pair = ConnectLoopback(io);
    auto server = std::make_unique<ReadableSocket>(std::move(pair.server));
    std::string into;
    std::error_code error;
    asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
          co_await server->ReadSome(into, error);
          resumed = true;
        },
        asio::detached);
    RunReadyTasks(io);
    server.reset();
  }
  EXPECT_FALSE(resumed);
}

// Reads on several sockets whose bytes are already there complete later,
// each with its own bytes, though they all pass through one buffer.
TEST_F(ReadableSocketTest, ReadsThatCompleteLaterKeepTheirOwnBytes) {
  SocketPair other = ConnectLoopback(io_);
  ReadableSocket second(std::move(other.server));
  Write("first");
  asio::write(other.client, asio::buffer(std::string_view("second")));
  std::string intoFirst, intoSecond;
  std::error_code errorFirst, errorSecond;
  auto read = [](ReadableSocket& socket, std::string& into, std::error_code& error) -> awaitable<void> {
    co_await socket.ReadSome(into, error);
  };
  // Both reads find their bytes at once and both are started before either resumes.
  RunForTest(io_, [&]() -> awaitable<void> {
    auto a = read(*server_, intoFirst, errorFirst);
    auto b = read(second, intoSecond, errorSecond);
    asio::co_spawn(io_, std::move(a), asio::detached);
    asio::co_spawn(io_, std::move(b), asio::detached);
    co_return;
  }());
  RunReadyTasks(io_);
  EXPECT_EQ(intoFirst, "first");
  EXPECT_EQ(intoSecond, "second");
}

}  // namespace
}  // namespace sb::ipc
