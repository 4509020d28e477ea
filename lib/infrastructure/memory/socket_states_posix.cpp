#include "lib/infrastructure/memory/socket_states.h"

#include <new>
#include <vector>

namespace sb::memory {
namespace {

using asio::ip::tcp;

// A run's states take about 11 KiB of the heap, a few pages; making them
// takes the thread from its clients for about a millisecond at most.
constexpr std::size_t kRun = 64;
// The listener and the reactor's own descriptors take states too.
constexpr std::size_t kOthers = 8;

// Opens a run of sockets and closes them again: the next sockets take the
// states they leave. Short of descriptors or memory, the run ends early, and
// the states it did not make come one by one with their sockets as before.
std::size_t makeRun(tcp::acceptor& listener) {
  std::error_code error;
  const tcp protocol = listener.local_endpoint(error).protocol();
  std::vector<tcp::socket> run;
  std::size_t made = 0;
  try {
    run.reserve(kRun);
    for (; made < kRun; ++made) {
      run.emplace_back(listener.get_executor()).open(protocol, error);
      if (error) break;
    }
  } catch (const std::bad_alloc&) {
  }
  return made;
}

}  // namespace

void SocketStates::MakeRoomFor(tcp::acceptor& listener, std::size_t clients) {
  if (clients + kOthers < made_) return;
  made_ += makeRun(listener);
}

}  // namespace sb::memory
