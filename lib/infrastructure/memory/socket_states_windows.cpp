#include "lib/infrastructure/memory/socket_states.h"

namespace sb::memory {

// The completion port keeps no state of its own for each socket.
void SocketStates::MakeRoomFor(asio::ip::tcp::acceptor&, std::size_t) {}

}  // namespace sb::memory
