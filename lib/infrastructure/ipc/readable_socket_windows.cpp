#include "lib/infrastructure/ipc/readable_socket.h"

#include <algorithm>
#include <array>

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace sb::ipc {

ReadableSocket::ReadableSocket(asio::ip::tcp::socket&& socket) : asio::ip::tcp::socket(std::move(socket)) {
  std::error_code ignored;  // a socket that fails this fails its first read
  non_blocking(true, ignored);
}

// Waits for the socket to be readable, then reads what is there; when the
// bytes are gone again by then, it waits again.
asio::awaitable<std::size_t> ReadableSocket::ReadSome(std::string& into, std::error_code& error, std::size_t most) {
  thread_local std::array<char, kLongReadSize> scratch;
  for (;;) {
    co_await async_wait(wait_read, asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return 0;
    const std::size_t count = read_some(asio::buffer(scratch.data(), std::min(most, kLongReadSize)), error);
    if (error != asio::error::would_block) {
      into.append(scratch.data(), count);
      co_return count;
    }
    error.clear();
  }
}

std::size_t ReadableSocket::WriteSome(std::string_view bytes, std::error_code& error) {
  return write_some(asio::buffer(bytes), error);
}

}  // namespace sb::ipc
