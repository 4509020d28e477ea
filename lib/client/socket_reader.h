#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "lib/client/line_splitter.h"

namespace sb::client {

// Reads what a socket has into a splitter's room, waiting when nothing has
// come. Asio's reactor receives at once only when the last receive did not
// drain the socket, and otherwise waits for readiness without re-arming
// the descriptor: a round trip costs one receive and no other system call.
// On Windows the receive itself is posted to the completion port.
class SocketReader final {
 public:
  asio::awaitable<asio::error_code> Read(asio::ip::tcp::socket& socket, LineSplitter& splitter);
};

// The splitter's room for the next read, as a socket reads into it.
inline asio::mutable_buffer ReadSpace(LineSplitter& splitter) {
  const std::span<char> space = splitter.Space();
  return asio::buffer(space.data(), space.size());
}

}  // namespace sb::client
