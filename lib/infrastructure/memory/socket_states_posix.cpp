#include "lib/infrastructure/memory/socket_states.h"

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
// states they leave. Short of descriptors, the run ends early.
std::size_t makeRun(tcp::acceptor& listener) {
  std::error_code error;
  const tcp protocol = listener.local_endpoint(error).protocol();
  std::vector<tcp::socket> run;
  run.reserve(kRun);
  while (run.size() < kRun) {
    run.emplace_back(listener.get_executor()).open(protocol, error);
    if (error) break;
  }
  return error ? run.size() - 1 : run.size();
}

}  // namespace

void SocketStates::MakeRoomFor(tcp::acceptor& listener, std::size_t clients) {
  if (clients + kOthers < made_) return;
  made_ += makeRun(listener);
}

}  // namespace sb::memory
