#include "lib/infrastructure/memory/socket_states.h"

#include "lib/infrastructure/asio_internals/socket_state_run.h"

namespace sb::memory {
namespace {

// A run's states take about 11 KiB of the heap, a few pages; making them
// takes the thread from its clients for about a millisecond at most.
constexpr std::size_t kRun = 64;
// The listener and the reactor's own descriptors take states too.
constexpr std::size_t kOthers = 8;

}  // namespace

// The states a run did not make come one by one with their sockets as before.
void SocketStates::MakeRoomFor(asio::ip::tcp::acceptor& listener, std::size_t clients) {
  if (clients + kOthers < made_) return;
  made_ += asio_internals::MakeSocketStateRun(listener, kRun);
}

}  // namespace sb::memory
