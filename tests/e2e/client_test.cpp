/*
 * Drives the blocking and the coroutine client over loopback TCP against a running service
 * process. Blocking tests call the client directly; coroutine tests hand a lambda to RunClients,
 * which gives it an io_context and a limit in time. ClientServiceTest covers the greeting, pings,
 * closing and the loss of the service, while ClientHubTest starts the hub example instead and
 * covers calls, refusals and pushed messages. Where a test must know that the other side has got
 * as far as some earlier message, it sends a ping and waits for the pong.
 */
#include <chrono>
#include <functional>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "lib/client/blocking_client.h"
#include "lib/client/client.h"
#include "tests/e2e/service_fixture.h"

// The kit's client against the real service and the hub example.
namespace sb::e2e {
namespace {

using client::ErrorCode;
using namespace std::chrono_literals;

constexpr std::uint64_t kSubscribe = 2000;
constexpr std::uint64_t kUnsubscribe = 2001;
constexpr std::uint64_t kPublish = 2002;
constexpr std::uint64_t kDirect = 2003;
constexpr std::uint64_t kDelivery = 2004;

// The texts in brackets stand in for a missing value, so a failed comparison shows whether the
// payload had no data at all or only no text under the key.
std::string TextOf(const ipc::Payload& payload, std::string_view key) {
  if (!payload.data) return "(no data)";
  const auto value = payload.data->Find(key);
  return value && value->Text() ? std::string(*value->Text()) : "(no text)";
}

// Runs `test` on an io_context of its own until it ends, within the bound.
void RunClients(const std::function<asio::awaitable<void>(asio::io_context&)>& test) {
  asio::io_context io;
  bool finished = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    co_await test(io);
    finished = true;
    // Without the stop, run_for would go on until the bound for as long as a client still had an
    // operation pending.
    io.stop();
  }, asio::detached);
  io.run_for(kBound);
  EXPECT_TRUE(finished) << "the clients did not finish within the bound";
}

using ClientServiceTest = ServiceTest;

TEST_F(ClientServiceTest, ConnectsWithTheGreetingAndItsNameAndPings) {
  auto [client, error] = client::BlockingClient::Connect("127.0.0.1", port_, "e2e-client");
  ASSERT_FALSE(error) << error.Text();
  EXPECT_EQ(client.greeting().name, "Switchboard");
  EXPECT_TRUE(WaitForLog({"INFO", "Handshake received", {R"(interface={"name":"e2e-client"})", Field("addr", client.greeting().address)}}));
  for (int i = 0; i < 3; ++i) {
    auto [round_trip, ping_error] = client.Ping(kBound);
    EXPECT_FALSE(ping_error) << ping_error.Text();
    EXPECT_GT(round_trip.count(), 0);
  }
  client.Close();
  // Closing on the client's own side gives kClosed; a connection that the service ends gives
  // kConnectionLost, as the next test expects.
  EXPECT_EQ(client.Ping().error.Code(), ErrorCode::kClosed);
}

TEST_F(ClientServiceTest, AServiceThatStopsFailsThePendingCallAtOnce) {
  RunClients([this](asio::io_context& io) -> asio::awaitable<void> {
    auto [client, error] = co_await client::Connect(io, "127.0.0.1", port_);
    // Coroutine tests use EXPECT_ throughout: the ASSERT_ macros contain a plain return, which a
    // coroutine can't have.
    EXPECT_FALSE(error) << error.Text();
    bool call_ended = false;
    client::ClientError call_error;
    // The service answers no command of this code: the call waits until the service goes.
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      // The call's time-out is ten times the bound of RunClients, so it can't be what ends the
      // call within this test.
      call_error = (co_await client.Call(7777, ipc::Data{}, 10 * kBound)).error;
      call_ended = true;
    }, asio::detached);
    // The pong says the service has read the call.
    EXPECT_FALSE((co_await client.Ping(kBound)).error);
    // Makes sure the call is still pending when the service is interrupted; otherwise the error
    // below could have another cause.
    EXPECT_FALSE(call_ended);
    service_.Interrupt();
    asio::steady_timer poll(io);
    // Waits at most 2000 times 10 ms, about 20 seconds, and less if the bound of RunClients comes
    // first. Awaiting a timer rather than sleeping leaves the thread free to run the coroutine
    // that holds the call.
    for (int i = 0; i < 2000 && !call_ended; ++i) {
      poll.expires_after(10ms);
      co_await poll.async_wait(asio::use_awaitable);
    }
    EXPECT_EQ(call_error.Code(), ErrorCode::kConnectionLost) << call_error.Text();
  });
}

class ClientHubTest : public ServiceTest {
 protected:
  std::string StartService() override { return service_.StartExample(HUB_SERVICE_PATH, port_); }
};

TEST_F(ClientHubTest, AnswersCallsAndFailsThoseTheHubRefuses) {
  auto [client, error] = client::BlockingClient::Connect("127.0.0.1", port_, "alice");
  ASSERT_FALSE(error) << error.Text();
  EXPECT_EQ(client.greeting().name, "Hub");

  auto [subscribed, subscribe_error] = client.Call(kSubscribe, ipc::Data{{"subject", std::string("news")}}, kBound);
  EXPECT_FALSE(subscribe_error) << subscribe_error.Text();
  EXPECT_EQ(subscribed.data->Find("ok")->Bool(), true);

  // The client has subscribed to "news" only, so the hub refuses this one. The refusal comes back
  // as an error of kind kService that carries the hub's own text.
  auto [refused, refuse_error] = client.Call(kUnsubscribe, ipc::Data{{"subject", std::string("sports")}}, kBound);
  EXPECT_EQ(refuse_error.Code(), ErrorCode::kService);
  EXPECT_EQ(refuse_error.Text(), "not subscribed");
}

TEST_F(ClientHubTest, PushesMessagesBetweenTwoClients) {
  RunClients([this](asio::io_context& io) -> asio::awaitable<void> {
    auto [alice, alice_error] = co_await client::Connect(io, "127.0.0.1", port_, "alice");
    auto [bob, bob_error] = co_await client::Connect(io, "127.0.0.1", port_, "bob");
    EXPECT_FALSE(alice_error || bob_error) << alice_error.Text() << bob_error.Text();
    // Alice must be subscribed before bob publishes, so this answer is awaited first.
    EXPECT_FALSE((co_await alice.Call(kSubscribe, ipc::Data{{"subject", std::string("news")}}, kBound)).error);

    auto [published, publish_error] = co_await bob.Call(
        kPublish, ipc::Data{{"subject", std::string("news")}, {"message", std::string("hello")}}, kBound);
    EXPECT_FALSE(publish_error) << publish_error.Text();
    // Alice is the only subscriber, so the hub counts one delivery; bob doesn't get his own
    // message.
    EXPECT_EQ(published.data->Find("delivered")->Int64(), 1);
    auto [delivery, receive_error] = co_await alice.Receive(kBound);
    EXPECT_FALSE(receive_error) << receive_error.Text();
    EXPECT_EQ(delivery.command, kDelivery);
    EXPECT_EQ(TextOf(delivery, "from"), "bob");
    EXPECT_EQ(TextOf(delivery, "message"), "hello");

    std::string direct;
    // The delivery above was taken with Receive, this one goes to a handler, so both ways of
    // getting a pushed message are covered.
    bob.OnMessage([&direct](ipc::Payload message) { direct = TextOf(message, "message"); });
    EXPECT_FALSE((co_await alice.Call(kDirect, ipc::Data{{"to", std::string("bob")}, {"message", std::string("hi bob")}}, kBound)).error);
    // The hub posted the delivery before it answered alice; bob's pong follows it.
    EXPECT_FALSE((co_await bob.Ping(kBound)).error);
    EXPECT_EQ(direct, "hi bob");
  });
}

}  // namespace
}  // namespace sb::e2e
