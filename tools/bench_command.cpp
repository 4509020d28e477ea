#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "lib/client/client.h"
#include "lib/infrastructure/errors/error.h"
#include "tools/commands.h"
#include "tools/latency_stats.h"
#include "tools/reply_output.h"

namespace sb::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kSetupTimeout = std::chrono::seconds(5);
constexpr auto kProgressInterval = std::chrono::seconds(1);
constexpr auto kDrainTimeout = std::chrono::seconds(5);

// Closed-loop ping load on one thread: every connection has one ping in
// flight at a time, so the reply rate is what the service sustains.
class PingLoad final {
 public:
  explicit PingLoad(const BenchOptions& options) : options_(options), clients_(options.connections) {}

  // Connects every connection and takes its greeting.
  Error Open();
  void Run();
  int Report() const;

 private:
  asio::awaitable<void> OpenOne(client::Client& client);
  asio::awaitable<void> PingLoop(client::Client& client);
  asio::awaitable<void> Timekeeper(Clock::time_point end);
  void CloseAll();
  void NoteFailure(const client::ClientError& error);

  const BenchOptions options_;
  asio::io_context io_{1};
  std::vector<client::Client> clients_;
  std::size_t opened_ = 0;
  std::size_t settled_ = 0;  // opened or failed
  std::size_t running_loops_ = 0;
  bool running_ = false;
  std::vector<std::chrono::nanoseconds> latencies_;
  std::uint64_t unexpected_replies_ = 0;
  std::uint64_t failed_connections_ = 0;
  std::string first_failure_;
};

void PingLoad::NoteFailure(const client::ClientError& error) {
  ++failed_connections_;
  if (first_failure_.empty()) first_failure_ = error.Text();
}

void PingLoad::CloseAll() {
  for (auto& client : clients_) client.Close();
}

asio::awaitable<void> PingLoad::OpenOne(client::Client& slot) {
  client::ConnectOptions connect;
  connect.connect_timeout = kSetupTimeout;
  auto [client, error] =
      co_await client::Connect(io_, options_.endpoint.host, options_.endpoint.port, options_.endpoint.name, connect);
  if (error) {
    NoteFailure(error);
  } else {
    // Any line but a pong answers a ping with something else.
    client.OnMessage([this](const ipc::Payload&) { ++unexpected_replies_; });
    slot = std::move(client);
    ++opened_;
  }
  // The clients' read tasks go on: the io_context would not run out of work.
  if (++settled_ == clients_.size()) io_.stop();
}

Error PingLoad::Open() {
  for (auto& client : clients_) asio::co_spawn(io_, OpenOne(client), asio::detached);
  io_.run();
  if (opened_ < clients_.size()) {
    CloseAll();
    return Error(first_failure_);
  }
  return {};
}

asio::awaitable<void> PingLoad::PingLoop(client::Client& client) {
  ++running_loops_;
  while (running_) {
    auto [round_trip, error] = co_await client.Ping();
    // A reply that comes after the end is awaited but not counted.
    if (error && running_) NoteFailure(error);
    if (error || !running_) break;
    latencies_.push_back(round_trip);
  }
  if (--running_loops_ == 0) io_.stop();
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
  for (auto& client : clients_) asio::co_spawn(io_, PingLoop(client), asio::detached);
  asio::co_spawn(io_, Timekeeper(end), asio::detached);
  // Replies that never came must not keep the tool waiting.
  io_.run_until(end + kDrainTimeout);
  CloseAll();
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
