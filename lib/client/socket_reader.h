#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "lib/client/line_splitter.h"

namespace sb::client {

// Reads what a socket has into a splitter's room, waiting when nothing has
// come. On POSIX it waits for readiness and then receives, and after a
// receive that left the socket drained it waits before receiving again:
// a round trip costs one receive, not a second one that finds nothing. On
// Windows the receive itself is posted to the completion port.
class SocketReader final {
 public:
  asio::awaitable<asio::error_code> Read(asio::ip::tcp::socket& socket, LineSplitter& splitter);

  // Bytes may wait that no readiness event will announce, as after a pause in reading.
  void MayHaveMore() { drained_ = false; }

 private:
  bool drained_ = false;
};

// The splitter's room for the next read, as a socket reads into it.
inline asio::mutable_buffer ReadSpace(LineSplitter& splitter) {
  const std::span<char> space = splitter.Space();
  return asio::buffer(space.data(), space.size());
}

}  // namespace sb::client
