#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "lib/infrastructure/ipc/message_codec.h"
#include "lib/infrastructure/ipc/protocol.h"
#include "tools/commands.h"
#include "tools/latency_stats.h"
#include "tools/reply_output.h"

namespace sb::cli {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr auto kSetupTimeout = std::chrono::seconds(5);
constexpr auto kProgressInterval = std::chrono::seconds(1);
constexpr auto kDrainTimeout = std::chrono::seconds(5);

std::string EncodedLine(ipc::Payload payload) { return ipc::Codec().Encode(payload).value; }

// Closed-loop ping load on one thread: every connection has one ping in
// flight at a time, so the reply rate is what the service sustains.
class PingLoad final {
 public:
  explicit PingLoad(const BenchOptions& options) : options_(options) {}

  // Connects every connection and takes its greeting.
  Error Open();
  void Run();
  int Report() const;

 private:
  struct Connection final {
    explicit Connection(asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    std::string buffer;
  };

  asio::awaitable<void> OpenOne(Connection& connection, tcp::resolver::results_type endpoints);
  // Sends one ping and waits for the reply line; returns its length.
  asio::awaitable<std::size_t> RoundTrip(Connection& connection, asio::error_code& error);
  asio::awaitable<void> PingLoop(Connection& connection);
  asio::awaitable<void> Timekeeper(Clock::time_point end);
  void CloseAll();
  void NoteFailure(const asio::error_code& error);

  const BenchOptions options_;
  const std::string ping_ = EncodedLine({ipc::CommandPing, std::nullopt});
  const std::string pong_ = EncodedLine(ipc::PongPayload());
  asio::io_context io_{1};
  // A deque keeps each connection in place while its coroutine refers to it.
  std::deque<Connection> connections_;
  std::size_t opened_ = 0;
  bool running_ = false;
  std::vector<std::chrono::nanoseconds> latencies_;
  std::uint64_t unexpected_replies_ = 0;
  std::uint64_t failed_connections_ = 0;
  std::string first_failure_;
};

void PingLoad::NoteFailure(const asio::error_code& error) {
  ++failed_connections_;
  if (first_failure_.empty()) first_failure_ = error.message();
}

void PingLoad::CloseAll() {
  for (auto& connection : connections_) {
    asio::error_code ignored;
    connection.socket.close(ignored);
  }
}

asio::awaitable<void> PingLoad::OpenOne(Connection& connection,
                                        tcp::resolver::results_type endpoints) {
  asio::error_code error;
  co_await asio::async_connect(connection.socket, endpoints,
                               asio::redirect_error(asio::use_awaitable, error));
  if (!error) connection.socket.set_option(tcp::no_delay(true), error);
  if (!error) {
    co_await asio::async_read_until(connection.socket, asio::dynamic_buffer(connection.buffer),
                                    '\n', asio::redirect_error(asio::use_awaitable, error));
  }
  if (error) {
    NoteFailure(error);
    co_return;
  }
  connection.buffer.erase(0, connection.buffer.find('\n') + 1);
  ++opened_;
}

Error PingLoad::Open() {
  asio::error_code error;
  const auto endpoints = tcp::resolver(io_).resolve(options_.endpoint.host,
                                                    std::to_string(options_.endpoint.port), error);
  if (error) return Error(error.message());
  for (int i = 0; i < options_.connections; ++i) {
    auto& connection = connections_.emplace_back(io_);
    asio::co_spawn(io_, OpenOne(connection, endpoints), asio::detached);
  }
  io_.run_for(kSetupTimeout);
  if (opened_ < connections_.size()) {
    const Error failure(first_failure_.empty() ? "no greeting within 5 s" : first_failure_);
    CloseAll();
    io_.restart();
    io_.run();
    return failure;
  }
  return {};
}

// The ping goes out with a plain write (a short line fits the idle socket's
// buffer at once) and the reply is read when the socket is readable: this
// spares the event loop a round and the failing speculative read that an
// async write and an async read would cost on every ping.
asio::awaitable<std::size_t> PingLoad::RoundTrip(Connection& connection, asio::error_code& error) {
  asio::write(connection.socket, asio::buffer(ping_), error);
  std::size_t end = std::string::npos;
  while (!error && (end = connection.buffer.find('\n')) == std::string::npos) {
    co_await connection.socket.async_wait(tcp::socket::wait_read,
                                          asio::redirect_error(asio::use_awaitable, error));
    if (error) break;
    char chunk[4096];
    const std::size_t count = connection.socket.read_some(asio::buffer(chunk), error);
    connection.buffer.append(chunk, count);
  }
  co_return error ? 0 : end + 1;
}

asio::awaitable<void> PingLoad::PingLoop(Connection& connection) {
  asio::error_code error;
  while (running_) {
    const auto start = Clock::now();
    const std::size_t length = co_await RoundTrip(connection, error);
    // A reply that comes after the end is awaited but not counted.
    if (error || !running_) break;
    latencies_.push_back(Clock::now() - start);
    if (std::string_view(connection.buffer).substr(0, length) != pong_) ++unexpected_replies_;
    connection.buffer.erase(0, length);
  }
  if (error && running_) NoteFailure(error);
  // With no reply left unread the service sees a plain end of stream.
  connection.socket.shutdown(tcp::socket::shutdown_both, error);
  connection.socket.close(error);
}

// Prints the progress once a second and ends the run.
asio::awaitable<void> PingLoad::Timekeeper(Clock::time_point end) {
  asio::steady_timer timer(io_);
  auto tick = Clock::now();
  std::size_t replies_before = 0;
  for (int second = 1; tick + kProgressInterval < end; ++second) {
    tick += kProgressInterval;
    timer.expires_at(tick);
    co_await timer.async_wait(asio::use_awaitable);
    fmt::print(stderr, "bench: {} s, {} replies/s\n", second, latencies_.size() - replies_before);
    replies_before = latencies_.size();
  }
  timer.expires_at(end);
  co_await timer.async_wait(asio::use_awaitable);
  running_ = false;
}

void PingLoad::Run() {
  io_.restart();
  running_ = true;
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(options_.duration);
  for (auto& connection : connections_) asio::co_spawn(io_, PingLoop(connection), asio::detached);
  asio::co_spawn(io_, Timekeeper(end), asio::detached);
  io_.run_until(end + kDrainTimeout);
  // Replies that never came must not keep the tool waiting.
  if (!io_.stopped()) {
    CloseAll();
    io_.restart();
    io_.run();
  }
}

int PingLoad::Report() const {
  const auto percentiles = Percentiles(latencies_);
  fmt::print(
      "connections={} seconds={:.2f} replies={} replies_per_second={:.0f} p50_us={:.1f} "
      "p99_us={:.1f} p999_us={:.1f} unexpected_replies={} failed_connections={}\n",
      options_.connections, options_.duration.count(), latencies_.size(),
      latencies_.size() / options_.duration.count(), percentiles.p50_us, percentiles.p99_us,
      percentiles.p999_us, unexpected_replies_, failed_connections_);
  if (failed_connections_ > 0) return Fail("a connection failed during the run: " + first_failure_);
  if (unexpected_replies_ > 0) {
    return Fail("the service answered a ping with something other than a pong");
  }
  return kExitOk;
}

}  // namespace

int RunBench(const BenchOptions& options) {
  PingLoad load(options);
  if (auto error = load.Open()) {
    return Fail(fmt::format("cannot open the connections to {}: {}", Describe(options.endpoint),
                            error.Text()));
  }
  load.Run();
  return load.Report();
}

}  // namespace sb::cli
