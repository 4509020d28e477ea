#include "lib/infrastructure/ipc/readable_socket.h"

#include <array>

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace sb::ipc {

ReadableSocket::ReadableSocket(asio::ip::tcp::socket&& socket) : asio::ip::tcp::socket(std::move(socket)) {}

// Waits for the socket to be readable, then reads what is there; when the
// bytes are gone again by then, it waits again.
asio::awaitable<std::size_t> ReadableSocket::ReadSome(std::string& into, std::error_code& error) {
  thread_local std::array<char, kReadSize> scratch;
  for (;;) {
    co_await async_wait(wait_read, asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return 0;
    const std::size_t count = read_some(asio::buffer(scratch), error);
    if (error != asio::error::would_block) {
      into.append(scratch.data(), count);
      co_return count;
    }
    error.clear();
  }
}

}  // namespace sb::ipc
