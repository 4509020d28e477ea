#include "lib/infrastructure/ipc/readable_socket.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "lib/infrastructure/ipc/read_buffer.h"

namespace sb::ipc {

ReadableSocket::ReadableSocket(asio::ip::tcp::socket&& socket) : asio::ip::tcp::socket(std::move(socket)) {
  std::error_code ignored;  // a socket that fails these fails its first read
  non_blocking(true, ignored);
  // The pumps write whole lines, a read's replies in one send: held back for
  // the client's acknowledgement (Nagle), a reply would wait as long as the
  // client delays it, tens of milliseconds.
  set_option(asio::ip::tcp::no_delay(true), ignored);
}

// The receive is posted into the string itself: completion-based I/O
// fills the buffer it was given, so an idle client holds one read's room.
asio::awaitable<std::size_t> ReadableSocket::ReadSome(std::string& into, std::error_code& error, std::size_t most) {
  const bool ownSlot = (co_await asio::this_coro::cancellation_state).slot().is_connected();
  const std::shared_ptr<asio::cancellation_signal> cancel = read_cancel_;  // outlives the socket while it waits
  const std::size_t held = into.size();
  TakeReadBuffer(into);
  into.resize(held + most);
  const auto room = asio::buffer(into.data() + held, most);
  auto token = asio::redirect_error(asio::use_awaitable, error);
  const std::size_t count = ownSlot ? co_await async_read_some(room, token)
                                    : co_await async_read_some(room, asio::bind_cancellation_slot(cancel->slot(), token));
  into.resize(held + count);
  co_return count;
}

std::size_t ReadableSocket::WriteSome(std::string_view bytes, std::error_code& error) {
  return write_some(asio::buffer(bytes), error);
}

std::size_t ReadableSocket::WriteSome(std::span<const asio::const_buffer> pieces, std::error_code& error) {
  return write_some(pieces, error);
}

}  // namespace sb::ipc
