// The heap a client holds, counted by a replaced operator new:
//   client_memory idle HOST PORT   one idle client of a running service, after a ping
//   client_memory stalled          a client that sends for 10 s to a service that
//                                  greets it and then never reads
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "benchmarks/decode_cost/allocation_counter.h"
#include "lib/client/client.h"
#include "lib/infrastructure/ipc/message_codec.h"

namespace {

using sb::ipc::AllocationCounter;
using namespace std::chrono_literals;

constexpr int kIdleClients = 100;

// Opens the clients one after another, keeps them all alive in the vector and divides the growth
// of the heap by their number.
asio::awaitable<void> Idle(asio::io_context& io, std::string host, std::uint16_t port) {
  std::vector<sb::client::Client> clients;
  // Reserved before the baseline is read, so that the vector's own storage is not charged to the
  // clients.
  clients.reserve(kIdleClients);
  const std::size_t before = AllocationCounter::Held();
  for (int i = 0; i < kIdleClients; ++i) {
    auto [client, error] = co_await sb::client::Connect(io, host, port, "idle");
    // The ping makes each client complete a round trip before it is counted.
    if (error || (co_await client.Ping()).error) std::exit(1);
    clients.push_back(std::move(client));
  }
  const std::size_t held = AllocationCounter::Held() - before;
  std::printf("idle clients=%d heap_bytes_per_client=%zu\n", kIdleClients, held / kIdleClients);
  io.stop();
}

// A service without operator new: it greets the one client it accepts and never reads.
int SilentService(std::uint16_t& port) {
  // The address keeps port 0, so the kernel picks a free port at bind, and getsockname reads back
  // which one it was.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, 1) != 0) std::exit(1);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return listener;
}

// Blocks in accept until the client connects. The peer socket is left open on return, so the
// connection lives on with nobody reading it.
void Greet(int listener, std::string greeting) {
  const int peer = accept(listener, nullptr, nullptr);
  if (write(peer, greeting.data(), greeting.size()) != static_cast<ssize_t>(greeting.size())) std::exit(1);
}

// Runs a sender and a once-a-second report side by side on one context, so accepted and sending
// need no lock.
asio::awaitable<void> Stalled(asio::io_context& io, std::uint16_t port) {
  auto [client, error] = co_await sb::client::Connect(io, "127.0.0.1", port);
  if (error) std::exit(1);
  // Taken after connecting, so the figures show what sending adds, not what the connection itself
  // costs.
  const std::size_t before = AllocationCounter::Held();
  AllocationCounter::ResetPeak();
  std::size_t accepted = 0;
  bool sending = true;
  // Captures by reference what lives in this coroutine's frame: client, accepted and sending. The
  // sender stops at the first send that returns an error.
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    const sb::ipc::Data data{{"text", std::string(60 * 1024, 'x')}};
    while (sending && !(co_await client.Send(1000, data))) accepted += 60 * 1024;
  }, asio::detached);
  asio::steady_timer timer(io);
  for (int second = 1; second <= 10; ++second) {
    // Each second is armed after the previous report, so the steps follow the reports, not a fixed
    // schedule.
    timer.expires_after(1s);
    co_await timer.async_wait(asio::use_awaitable);
    std::printf("stalled second=%d sends_accepted_bytes=%zu heap_bytes=%zu peak_heap_bytes=%zu\n", second, accepted,
                AllocationCounter::Held() - before, AllocationCounter::Peak() - before);
  }
  sending = false;
  io.stop();
}

}  // namespace

int main(int argc, char* argv[]) {
  asio::io_context io(1);
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "idle" && argc == 4) {
    asio::co_spawn(io, Idle(io, argv[2], static_cast<std::uint16_t>(std::atoi(argv[3]))), asio::detached);
  } else if (mode == "stalled") {
    std::uint16_t port = 0;
    const int listener = SilentService(port);
    const sb::ipc::Payload greeting{0, sb::ipc::Data{{"name", std::string("Silent")}, {"address", std::string("-")}}};
    // The socket already listens before this thread starts, so the client can connect even if
    // accept is called later.
    std::thread(Greet, listener, sb::ipc::Codec().Encode(greeting).value).detach();
    asio::co_spawn(io, Stalled(io, port), asio::detached);
  } else {
    std::fprintf(stderr, "usage: %s idle HOST PORT | %s stalled\n", argv[0], argv[0]);
    return 2;
  }
  io.run();
  // _Exit does not flush stdio, so without this call buffered output could be lost. It also skips
  // destructors, so the context and its suspended coroutines are not torn down.
  std::fflush(stdout);
  std::_Exit(0);
}
