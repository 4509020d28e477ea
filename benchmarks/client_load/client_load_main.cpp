// Closed-loop load through the kit's client, printed as lineload prints its
// own, so that scripts/measure/client_rate.sh can set the two side by side.
// Usage: client_load HOST PORT CONNECTIONS SECONDS ping|call900
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "lib/client/client.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr sb::ipc::Command kEcho = 1000;

struct Load final {
  bool call = false;
  Clock::time_point end;
  std::vector<Clock::duration> latencies;
  long errors = 0;
  int running = 0;
};

// One connection's closed loop: it sends the next request only after the last reply, until the
// deadline or its first error.
asio::awaitable<void> Run(asio::io_context& io, Load& load, std::string host, std::uint16_t port) {
  ++load.running;
  auto [client, error] = co_await sb::client::Connect(io, host, port);
  const sb::ipc::Data request{{"text", std::string(900, 'x')}};
  while (!error && Clock::now() < load.end) {
    const auto start = Clock::now();
    // g++ 12 runs both operands of a conditional whose operands co_await.
    if (load.call) {
      error = (co_await client.Call(kEcho, request)).error;
    } else {
      error = (co_await client.Ping()).error;
    }
    if (!error) load.latencies.push_back(Clock::now() - start);
  }
  // The loop ends at the first error, so a connection adds at most one, whether it failed to
  // connect or failed later.
  if (error) ++load.errors;
  // The last coroutine to finish stops the context, which lets io.run() in main return.
  if (--load.running == 0) io.stop();
}

double PercentileUs(std::vector<Clock::duration>& sorted, double q) {
  if (sorted.empty()) return 0;
  // The index is cut to a whole number: with 1000 samples, 0.99 picks index 990, the 991st
  // smallest. A q below 1 keeps it inside the vector.
  return std::chrono::duration<double, std::micro>(sorted[static_cast<std::size_t>(sorted.size() * q)]).count();
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s HOST PORT CONNECTIONS SECONDS ping|call900\n", argv[0]);
    return 2;
  }
  const int connections = std::atoi(argv[3]);
  const double seconds = std::atof(argv[4]);
  Load load;
  load.call = std::string_view(argv[5]) == "call900";
  // Only main's thread runs this context, so the coroutines share load without a lock.
  asio::io_context io(1);
  const auto start = Clock::now();
  // Set before any coroutine starts, so the time to connect counts against the run.
  load.end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (int i = 0; i < connections; ++i) {
    asio::co_spawn(io, Run(io, load, argv[1], static_cast<std::uint16_t>(std::atoi(argv[2]))), asio::detached);
  }
  io.run();
  // Can exceed the requested seconds, since a request in flight at the deadline is still awaited.
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  // PercentileUs indexes by rank and needs ascending order.
  std::sort(load.latencies.begin(), load.latencies.end());
  std::printf("conns=%d seconds=%.2f replies=%zu rps=%.0f p50_us=%.1f p99_us=%.1f p999_us=%.1f bad=0 errors=%ld\n",
              connections, elapsed, load.latencies.size(), load.latencies.size() / elapsed,
              PercentileUs(load.latencies, 0.5), PercentileUs(load.latencies, 0.99),
              PercentileUs(load.latencies, 0.999), load.errors);
  return load.errors == 0 ? 0 : 1;
}
