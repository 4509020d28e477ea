/*
 * Drives the client over loopback TCP against a scripted peer, with both ends as coroutines on one
 * io_context run by one thread. Each test gives FakeService a script of what to send, and RunTest
 * the client's side; RunTest stops the context when the client's side ends, and fails the test
 * when that takes longer than kBound. A script's socket closes when the script returns, so the
 * scripts that need the connection held open sleep for kBound.
 */
#include "lib/client/client.h"

#include <chrono>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include "lib/infrastructure/ipc/message_codec.h"
#include "lib/infrastructure/ipc/protocol.h"

// The client against a fake service that sends what a real one never does.
namespace sb::client {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kBound = 20s;

std::string Line(const ipc::Payload& payload) { return ipc::Codec().Encode(payload).value; }

std::string GreetingLine() {
  return Line(ipc::Payload{ipc::CommandHandshake, ipc::Data{{"name", std::string("Fake")},
                                                            {"address", std::string("127.0.0.1:1")}}});
}

asio::awaitable<void> Sleep(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  asio::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

asio::awaitable<void> Write(tcp::socket& socket, std::string bytes) {
  asio::error_code ignored;
  // bytes was taken by value, so it lives in this frame for the whole write.
  co_await asio::async_write(socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ignored));
}

// The next line the client sent, with its "\n"; "" once it has gone.
asio::awaitable<std::string> ReadLine(tcp::socket& socket, std::string& buffer) {
  asio::error_code error;
  const std::size_t end =
      co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), '\n', asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return std::string();
  // One read can bring more than one line. With "a\nbc" in buffer, end is 2: "a\n" is returned and
  // "bc" stays, so a script must pass the same buffer every time.
  std::string line = buffer.substr(0, end);
  buffer.erase(0, end);
  co_return line;
}

// Accepts one connection on a free loopback port and runs its script on it.
class FakeService final {
 public:
  using Script = std::function<asio::awaitable<void>(tcp::socket&)>;

  // Port 0 lets the system choose. The acceptor listens as soon as it is built, so Port can be
  // asked and Connect can reach it before Serve has run.
  FakeService(asio::io_context& io, Script script) : acceptor_(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    asio::co_spawn(io, Serve(acceptor_, std::move(script)), asio::detached);
  }
  std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }

 private:
  // The script is held in this frame, and with it the captures that its coroutine goes on using.
  static asio::awaitable<void> Serve(tcp::acceptor& acceptor, Script script) {
    tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
    co_await script(socket);
  }

  tcp::acceptor acceptor_;
};

// Runs `test` on `io` until it ends, within the bound.
void RunTest(asio::io_context& io, std::function<asio::awaitable<void>()> test) {
  bool finished = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    co_await test();
    finished = true;
    // Without this, run_for would go on until the script's sleep of 20 s was over.
    io.stop();
  }, asio::detached);
  io.run_for(kBound);
  EXPECT_TRUE(finished) << "the test did not end within the bound";
}

TEST(ClientFakeServiceTest, RefusesAFirstLineThatIsNoGreeting) {
  struct Case {
    const char* what;
    std::string first_bytes;
  };
  // The cases fail at different points of TakeGreeting: the read meets the end of the stream,
  // Decode refuses the garbage, and ReadGreeting refuses the wrong command and the missing name.
  const std::vector<Case> cases = {
      {"the service closes at once", ""},
      {"garbage", "%%%% not base64\n"},
      {"a line of another command", Line(ipc::PongPayload())},
      {"a greeting without its name", Line(ipc::Payload{ipc::CommandHandshake, ipc::Data{{"address", std::string("a")}}})},
  };
  for (const Case& c : cases) {
    asio::io_context io;
    FakeService service(io, [bytes = c.first_bytes](tcp::socket& socket) -> asio::awaitable<void> {
      co_await Write(socket, bytes);
    });
    RunTest(io, [&]() -> asio::awaitable<void> {
      auto [client, error] = co_await Connect(io, "127.0.0.1", service.Port());
      EXPECT_EQ(error.Code(), ErrorCode::kGreeting) << c.what << ": " << error.Text();
    });
  }
}

TEST(ClientFakeServiceTest, GivesUpOnAServiceThatNeverGreets) {
  asio::io_context io;
  FakeService service(io, [](tcp::socket&) -> asio::awaitable<void> { co_await Sleep(kBound); });
  RunTest(io, [&]() -> asio::awaitable<void> {
    ConnectOptions options;
    options.connect_timeout = 200ms;
    auto [client, error] = co_await Connect(io, "127.0.0.1", service.Port(), "", options);
    EXPECT_EQ(error.Code(), ErrorCode::kGreeting) << error.Text();
    EXPECT_NE(error.Text().find("timed out"), std::string::npos) << error.Text();
  });
}

TEST(ClientFakeServiceTest, CannotConnectWhereNothingListens) {
  asio::io_context io;
  // The temporary acceptor is gone at the end of this statement, which leaves a port that was free
  // a moment ago and has no listener.
  const std::uint16_t port = tcp::acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)).local_endpoint().port();
  RunTest(io, [&]() -> asio::awaitable<void> {
    auto [client, error] = co_await Connect(io, "127.0.0.1", port);
    EXPECT_EQ(error.Code(), ErrorCode::kConnect) << error.Text();
  });
}

// After the greeting the service reads the call's line and answers it with
// `answer`; the pending call fails at once, and so does what comes after.
TEST(ClientFakeServiceTest, FailsThePendingCallAtOnceOnWhatEndsTheConnection) {
  struct Case {
    const char* what;
    std::string answer;
    bool reset;
    ErrorCode code;
  };
  // The line over the limit has no "\n", so it must be refused by its length alone. The last two
  // cases break off in mid-line as well, and there only the end of the connection settles the
  // matter.
  const std::vector<Case> cases = {
      {"a line over the limit", std::string(ipc::kMaxLineText + 2, 'A'), false, ErrorCode::kLineTooLong},
      {"garbage", "%%%%\n", false, ErrorCode::kBadLine},
      {"a BSON document that is not one", "AAAA\n", false, ErrorCode::kBadLine},
      {"a reset in mid-line", "KAAAABJjb21t", true, ErrorCode::kConnectionLost},
      {"the end of the stream in mid-line", "KAAAABJjb21t", false, ErrorCode::kConnectionLost},
  };
  for (const Case& c : cases) {
    asio::io_context io;
    FakeService service(io, [&c](tcp::socket& socket) -> asio::awaitable<void> {
      co_await Write(socket, GreetingLine());
      std::string buffer;
      // The answer waits for the call's line, so a call is surely pending when it arrives.
      co_await ReadLine(socket, buffer);
      co_await Write(socket, c.answer);
      // Lingering for 0 seconds makes the close send a reset instead of an orderly end of stream.
      if (c.reset) socket.set_option(asio::socket_base::linger(true, 0));
      if (c.reset || c.code == ErrorCode::kConnectionLost) co_return;
      // Held open in the other cases, so that the client has to end the connection on the bad line
      // itself and not on a close by the peer.
      co_await Sleep(kBound);
    });
    RunTest(io, [&]() -> asio::awaitable<void> {
      auto [client, error] = co_await Connect(io, "127.0.0.1", service.Port());
      EXPECT_FALSE(error) << error.Text();
      auto [reply, call_error] = co_await client.Call(1000, ipc::Data{}, kBound);
      EXPECT_EQ(call_error.Code(), c.code) << c.what << ": " << call_error.Text();
      auto [round_trip, ping_error] = co_await client.Ping();
      EXPECT_EQ(ping_error.Code(), c.code) << c.what;
    });
  }
}

// A call that timed out leaves the client working; its late reply is a message.
TEST(ClientFakeServiceTest, GoesOnAfterACallTimedOut) {
  asio::io_context io;
  FakeService service(io, [](tcp::socket& socket) -> asio::awaitable<void> {
    co_await Write(socket, GreetingLine());
    std::string buffer;
    // The call's own line serves as its reply, as it carries the id that the client gave it.
    const std::string call = co_await ReadLine(socket, buffer);
    co_await ReadLine(socket, buffer);  // the ping
    // Sent only after the ping came, so the call has timed out by then. The reply goes before the
    // pong, and is in the message queue when Ping returns.
    co_await Write(socket, call + Line(ipc::PongPayload()));
    co_await Sleep(kBound);
  });
  RunTest(io, [&]() -> asio::awaitable<void> {
    auto [client, error] = co_await Connect(io, "127.0.0.1", service.Port());
    auto [reply, call_error] = co_await client.Call(1000, ipc::Data{{"n", 1}}, 100ms);
    EXPECT_EQ(call_error.Code(), ErrorCode::kTimeout) << call_error.Text();
    auto [round_trip, ping_error] = co_await client.Ping(kBound);
    EXPECT_FALSE(ping_error) << ping_error.Text();
    auto [late, receive_error] = co_await client.Receive(kBound);
    EXPECT_FALSE(receive_error) << receive_error.Text();
    EXPECT_EQ(late.data->Find("n")->Int32(), 1);
  });
}

// Past its bound of unread messages the client stops reading; none is lost
// and their order holds, for Receive and for the callback that follows it.
TEST(ClientFakeServiceTest, HandsOutMessagesInOrderThroughItsBound) {
  constexpr int kMessages = 3000;
  asio::io_context io;
  FakeService service(io, [](tcp::socket& socket) -> asio::awaitable<void> {
    std::string lines = GreetingLine();
    for (int i = 0; i < kMessages; ++i) lines += Line(ipc::Payload{7, ipc::Data{{"n", i}}});
    co_await Write(socket, lines);
    co_await Sleep(kBound);
  });
  RunTest(io, [&]() -> asio::awaitable<void> {
    ConnectOptions options;
    // Four queued messages are enough to stop the read task; a Receive that brings the queue below
    // four lets it go on.
    options.unread_messages = 4;
    auto [client, error] = co_await Connect(io, "127.0.0.1", service.Port(), "", options);
    std::vector<int> seen;
    for (int i = 0; i < kMessages / 2; ++i) {
      auto [message, receive_error] = co_await client.Receive(kBound);
      if (receive_error) break;
      seen.push_back(*message.data->Find("n")->Int32());
    }
    client.OnMessage([&seen](ipc::Payload message) { seen.push_back(*message.data->Find("n")->Int32()); });
    // At most 1000 waits of 10 ms, 10 s in all, which is inside RunTest's 20 s; a lost message
    // then shows as a difference below and not as a hang.
    for (int i = 0; i < 1000 && seen.size() < kMessages; ++i) co_await Sleep(10ms);
    std::vector<int> expected(kMessages);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(seen, expected);
  });
}

// Against a service that never reads, Send waits once the unsent bytes pass
// their bound, and Close lets the waiting Send go.
TEST(ClientFakeServiceTest, SendWaitsForAServiceThatNeverReads) {
  constexpr std::size_t kLineData = 60 * 1024;
  // Far more than the default unsent bound of 1 MiB: 256 MiB would take 4370 sends. A text of 60
  // KiB is at least 80 KiB in base64, so about thirteen queued lines pass the bound.
  constexpr std::size_t kAttempted = std::size_t{256} << 20;
  asio::io_context io;
  FakeService service(io, [](tcp::socket& socket) -> asio::awaitable<void> {
    co_await Write(socket, GreetingLine());
    co_await Sleep(kBound);
  });
  RunTest(io, [&]() -> asio::awaitable<void> {
    auto [client, error] = co_await Connect(io, "127.0.0.1", service.Port());
    std::size_t sent = 0;
    ClientError last_error;
    bool sender_done = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      const ipc::Data data{{"text", std::string(kLineData, 'x')}};
      while (sent < kAttempted && !last_error) {
        last_error = co_await client.Send(1000, data);
        if (!last_error) sent += kLineData;
      }
      sender_done = true;
    }, asio::detached);
    std::size_t before = 0;
    do {
      // A round of 300 ms without progress is taken to mean that the sender is waiting for room.
      before = sent;
      co_await Sleep(300ms);
    } while (sent != before);
    EXPECT_LT(sent, kAttempted);
    EXPECT_FALSE(sender_done);
    client.Close();
    // Gives the woken sender time to run to its end on this same thread before it is checked.
    co_await Sleep(10ms);
    EXPECT_TRUE(sender_done);
    EXPECT_EQ(last_error.Code(), ErrorCode::kClosed) << last_error.Text();
  });
}

}  // namespace
}  // namespace sb::client
