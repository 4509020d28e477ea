#pragma once

#include <cstddef>

#include <asio/ip/tcp.hpp>

namespace sb::memory {

// Asio's reactor keeps the small state it made for each socket, to reuse for
// the next one, for good. Made one at a time as clients connect, these states
// sit among each client's own objects, and once a crowd of clients has left
// each pins a page of the heap: 4 KiB for every client that was there at the
// same time. Made ahead in runs, they pack into a few pages.
class SocketStates {
 public:
  // Before `listener` accepts another client while `clients` are connected.
  void MakeRoomFor(asio::ip::tcp::acceptor& listener, std::size_t clients);

 private:
  std::size_t made_ = 0;
};

}  // namespace sb::memory
