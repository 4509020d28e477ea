#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include "lib/infrastructure/async/chan.h"
#include "lib/infrastructure/execution/execution_testing.h"
#include "lib/infrastructure/execution/flow.h"
#include "lib/infrastructure/ipc/broker.h"
#include "lib/infrastructure/ipc/codec/bson_writer.h"
#include "lib/infrastructure/ipc/directory.h"
#include "lib/infrastructure/ipc/message_codec.h"
#include "lib/infrastructure/ipc/payload_json.h"
#include "lib/infrastructure/memory/memory_budget.h"

namespace sb::ipc {

inline void PrintTo(const Payload& payload, std::ostream* os) {
  *os << "{" << payload.command << ", " << DataToJson(payload.data).dump() << "}";
}

// The line of a payload as the read pump hands it over: without its "\n".
// Made as a client may make it, longer than the service would send.
inline std::string Line(const Payload& payload) {
  codec::Result<std::string> document = codec::WritePayload(payload);
  EXPECT_FALSE(document.error) << document.error.Text();
  codec::Result<std::string> encoded = codec::base64Codec().Encode(document.value);
  EXPECT_FALSE(encoded.error) << encoded.error.Text();
  return encoded.value;
}

inline Payload DecodeLine(const std::string& line) {
  codec::Result<Payload> decoded = Codec().Decode(line);
  EXPECT_FALSE(decoded.error) << decoded.error.Text() << ": " << line;
  return decoded.value;
}

// Sends that go nowhere, for brokers tried without a connection, and for
// clients that only need to be found.
class NullWriter : public Writer {
 public:
  asio::awaitable<Error> SendPayloadToClient(Payload) override { co_return Error(); }
  Error PostPayloadToClient(Payload) override { return Error(); }
  codec::Result<std::shared_ptr<const SharedLine>> ShareLine(const Payload&) override { return {}; }
  void PostLineToClient(std::shared_ptr<const SharedLine>) override {}
  void CountKept(std::size_t) override {}
  std::size_t Unsent() override { return 0; }
  std::uint64_t Id() override { return 0; }
  std::string Address() override { return {}; }
  std::string Name() override { return {}; }
  bool Watch(std::weak_ptr<EndWatcher>) override { return true; }
  void Unwatch(const EndWatcher*) override {}
  void Spawn(asio::awaitable<void>) override {}
};

inline Payload Pong() { return Payload{CommandPing, Data{{"pong", true}}}; }

// The display name every fake broker starts with.
inline constexpr const char* kBrokerName = "N";
// The fake broker refuses this command with BrokerRecord::failure.
inline constexpr Command kRefusedCommand = 99;
// The fake broker throws at this command, as a broker with a fault might.
inline constexpr Command kThrowingCommand = 98;
// A command the fake broker sends back to the client while it handles it.
inline constexpr Command kEchoCommand = 97;
// A command the fake broker takes its time over: until the test sends on
// `go`. Carrying data, it is echoed before the wait.
inline constexpr Command kWaitingCommand = 96;

// What the brokers of one fake factory were given and did. Everything runs
// on the test's one thread, so it needs no lock.
struct BrokerRecord {
  std::vector<Payload> handshakes;
  Error failure{"refused by the broker"};
  std::function<void(Broker&)> onStart;
  std::function<void()> onHandshakePayloads;
  std::function<void(const Payload&)> onReceived;

  std::shared_ptr<async::Chan<bool>> go = async::Chan<bool>::Make(1);
  std::vector<Payload> received;
  std::vector<std::weak_ptr<Writer>> writers;
  std::vector<EndCause> endCauses;
  int starts = 0;
  int stops = 0;
  int runsEnded = 0;
  int live = 0;
};

// A per-connection broker made like the service's: a flow that waits for its
// stop request plus the broker base, which gets every payload it does not refuse.
class FakeBroker final : public execution::FlowBase<FakeBroker, Broker> {
 public:
  FakeBroker(std::shared_ptr<BrokerImpl> base, std::shared_ptr<BrokerRecord> record)
      : base_(std::move(base)), record_(std::move(record)) {
    ++record_->live;
  }
  ~FakeBroker() override { --record_->live; }

  std::string Address() override { return base_->Address(); }
  std::vector<Payload> HandshakePayloads() override {
    if (record_->onHandshakePayloads) record_->onHandshakePayloads();
    return record_->handshakes;
  }
  std::string Name() override { return base_->Name(); }
  asio::awaitable<Error> OnPayloadReceived(Payload payload) override {
    record_->received.push_back(payload);
    if (record_->onReceived) record_->onReceived(payload);
    if (payload.command == kRefusedCommand) co_return record_->failure;
    if (payload.command == kThrowingCommand) throw std::runtime_error("broker fault");
    if (payload.command == kWaitingCommand) {
      if (payload.data) co_await base_->Writer()->SendPayloadToClient(payload);
      co_await record_->go->Receive();
      co_return Error();
    }
    if (payload.command == kEchoCommand) {
      co_await base_->Writer()->SendPayloadToClient(payload);
      co_return Error();
    }
    co_return co_await base_->OnPayloadReceived(std::move(payload));
  }
  void SetName(std::string name) override { base_->SetName(std::move(name)); }
  void Start() override {
    ++record_->starts;
    FlowBase::Start();
    if (record_->onStart) record_->onStart(*this);
  }
  asio::awaitable<std::shared_ptr<execution::FlowWait>> Stop() override {
    ++record_->stops;
    return FlowBase::Stop();
  }
  std::shared_ptr<ipc::Writer> Writer() override { return base_->Writer(); }
  void ConnectionEnded(EndCause cause) override {
    record_->endCauses.push_back(cause);
    base_->ConnectionEnded(cause);
  }
  EndCause EndedBy() override { return base_->EndedBy(); }

 private:
  asio::awaitable<void> Run() override {
    const auto self = shared_from_this();
    co_await execution::WaitForStopRequest(StopRequest());
    ++record_->runsEnded;
  }

  std::shared_ptr<BrokerImpl> base_;
  std::shared_ptr<BrokerRecord> record_;
};

inline BrokerFactory FakeBrokerFactory(std::shared_ptr<execution::Lifecycle> lifecycle,
                                       std::shared_ptr<BrokerRecord> record) {
  return [lifecycle, record](const std::string& address,
                             std::weak_ptr<Writer> writer) -> std::shared_ptr<Broker> {
    record->writers.push_back(writer);
    auto base = NewBrokerImpl(std::nullopt, kBrokerName, address, std::move(writer));
    return FakeBroker::Make(base->Logger(), lifecycle, base, record);
  };
}

// A test with a lifecycle for the components under test and a record of
// what the fake brokers saw.
class IpcTest : public execution::ExecutionTest {
 protected:
  // Stops every flow still running on the lifecycle and lets the tasks of
  // what the test has dropped end, so that nothing outlives the test.
  void TearDown() override {
    lifecycle_->CancelContext()();
    RunReadyTasks();
  }

  std::shared_ptr<execution::Lifecycle> lifecycle_ = execution::NewLifecycle(io_.get_executor());
  std::shared_ptr<BrokerRecord> record_ = std::make_shared<BrokerRecord>();
};

using execution::Eventually;

// A holder of an unfinished line that remembers what it was told.
struct RecordingHolder final : memory::MemoryHolder {
  void Evicted(std::size_t bytes) override { evicted.push_back(bytes); }
  std::vector<std::size_t> evicted;
};

// Both ends of one TCP connection over 127.0.0.1.
struct SocketPair {
  asio::ip::tcp::socket client;
  asio::ip::tcp::socket server;
};

inline SocketPair ConnectLoopback(asio::io_context& io) {
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  asio::ip::tcp::socket server = acceptor.accept();
  return {std::move(client), std::move(server)};
}

// Where the tests reach a server that listens on `port`.
inline asio::ip::tcp::endpoint Loopback(std::uint16_t port) { return {asio::ip::make_address("127.0.0.1"), port}; }

// How the events name the end at `port` of 127.0.0.1.
inline std::string LoopbackAddress(std::uint64_t port) { return "127.0.0.1:" + std::to_string(port); }

// A port nobody listens on at the moment, on any interface.
inline std::uint16_t FreePort(asio::io_context& io) {
  asio::ip::tcp::acceptor probe(io, {asio::ip::tcp::v4(), 0});
  return probe.local_endpoint().port();
}

// The client's side of the line protocol.
class TestLineClient {
 public:
  explicit TestLineClient(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  asio::ip::tcp::socket& socket() { return socket_; }
  // The address the server sees for this client.
  std::string Address() const {
    const asio::ip::tcp::endpoint local = socket_.local_endpoint();
    const std::string host = local.address().to_string();
    return (local.address().is_v6() ? "[" + host + "]" : host) + ":" + std::to_string(local.port());
  }

  // One line without its "\n"; none at the end of the stream or on an error.
  asio::awaitable<std::optional<std::string>> ReadLine() {
    std::error_code error;
    const std::size_t size = co_await asio::async_read_until(
        socket_, asio::dynamic_buffer(buffer_), '\n', asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return std::nullopt;
    std::string line = buffer_.substr(0, size - 1);
    buffer_.erase(0, size);
    co_return line;
  }

  asio::awaitable<std::optional<Payload>> ReadPayload() {
    std::optional<std::string> line = co_await ReadLine();
    if (!line) co_return std::nullopt;
    co_return DecodeLine(*line);
  }

  asio::awaitable<std::error_code> Write(std::string bytes) {
    std::error_code error;
    co_await asio::async_write(socket_, asio::buffer(bytes),
                               asio::redirect_error(asio::use_awaitable, error));
    co_return error;
  }

  asio::awaitable<std::error_code> Send(Payload payload) { return Write(Line(payload) + "\n"); }

 private:
  asio::ip::tcp::socket socket_;
  std::string buffer_;
};

// A socket that connected to its own port while nobody listened there: TCP
// lets a connect whose local port happens to be the one it calls meet
// itself. Linux in practice never picks such a port for a plain connect;
// asio on Windows binds the socket first and then may.
inline bool ConnectedToItself(const asio::ip::tcp::socket& socket) {
  std::error_code ignored;
  return socket.local_endpoint(ignored) == socket.remote_endpoint(ignored);
}

// Connects to a server that may not be listening yet: tries again until it
// is, within a bound that only keeps a broken test from hanging.
inline asio::awaitable<std::unique_ptr<TestLineClient>> ConnectClient(asio::ip::tcp::endpoint endpoint) {
  const auto executor = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  asio::steady_timer retry(executor);
  for (;;) {
    asio::ip::tcp::socket socket(executor);
    std::error_code error;
    co_await socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, error));
    // Held, such a socket would keep the port from the server for good; it
    // is reset, as a plain close would leave the port in TIME_WAIT.
    if (!error && ConnectedToItself(socket)) {
      socket.set_option(asio::socket_base::linger(true, 0), error);
      error = asio::error::connection_refused;
    }
    if (!error) co_return std::make_unique<TestLineClient>(std::move(socket));
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "cannot connect: " << error.message();
      co_return nullptr;
    }
    retry.expires_after(std::chrono::milliseconds(2));
    co_await retry.async_wait(asio::use_awaitable);
  }
}

// Asks a flow to stop and waits until its run has ended.
inline asio::awaitable<void> StopFlow(std::shared_ptr<execution::Flow> flow) {
  auto wait = co_await flow->Stop();
  co_await wait->Wait();
}

// The first line a client gets: the handshake with the broker's name and the client's address.
inline asio::awaitable<void> ExpectGreeting(TestLineClient* client, const char* name = kBrokerName) {
  const std::optional<Payload> greeting = co_await client->ReadPayload();
  const Payload expected{CommandHandshake, Data{{"name", name}, {"address", client->Address()}}};
  EXPECT_EQ(greeting, expected);
}

inline asio::awaitable<void> ExpectPong(TestLineClient* client) {
  const Payload ping{CommandPing};
  co_await client->Send(ping);
  EXPECT_EQ(co_await client->ReadPayload(), Pong());
}

}  // namespace sb::ipc
