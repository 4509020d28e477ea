/*
 * Receives at once unless the last receive emptied the socket, and then waits for readiness first;
 * drained_ carries that from one call to the next.
 */
#include "lib/client/socket_reader.h"

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace sb::client {

// The socket is non-blocking, so a receive never waits here.
asio::awaitable<asio::error_code> SocketReader::Read(asio::ip::tcp::socket& socket, LineSplitter& splitter) {
  asio::error_code error;
  for (;;) {
    if (drained_) {
      co_await socket.async_wait(asio::ip::tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, error));
      if (error) co_return error;
    }
    const asio::mutable_buffer space = ReadSpace(splitter);
    const std::size_t count = socket.read_some(space, error);
    // Taking 100 bytes into room for 16384 means nothing was left, so another receive now would be
    // wasted.
    drained_ = error == asio::error::would_block || count < space.size();
    if (error != asio::error::would_block) {
      if (!error) splitter.Commit(count);
      co_return error;
    }
  }
}

}  // namespace sb::client
