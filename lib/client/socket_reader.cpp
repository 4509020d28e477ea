/*
 * Suspends until the socket delivers bytes straight into the splitter's room, and returns a
 * failure as a value instead of throwing.
 */
#include "lib/client/socket_reader.h"

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace sb::client {

asio::awaitable<asio::error_code> SocketReader::Read(asio::ip::tcp::socket& socket, LineSplitter& splitter) {
  asio::error_code error;
  const std::size_t count =
      co_await socket.async_read_some(ReadSpace(splitter), asio::redirect_error(asio::use_awaitable, error));
  // After an error the unfinished line keeps its length.
  if (!error) splitter.Commit(count);
  co_return error;
}

}  // namespace sb::client
