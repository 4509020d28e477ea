#pragma once

#include <cstddef>
#include <string>
#include <system_error>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "lib/infrastructure/ipc/line_budget.h"

namespace sb::ipc {

// An accepted socket that its read pump reads. On POSIX a read waits for the
// socket in the reactor and takes the bytes there, and a read that left
// nothing behind tells the reactor that the socket is drained: the next read
// then waits without a system call of its own, so a ping costs a receive and
// a send.
class ReadableSocket final : public asio::ip::tcp::socket {
 public:
  explicit ReadableSocket(asio::ip::tcp::socket&& socket);

  // Appends at most kReadSize bytes to `into` once there are any, and
  // returns how many. At the end of the stream, on failure or when
  // cancelled: 0 and the error. The bytes land in one buffer of the thread
  // first, so an idle socket holds none.
  asio::awaitable<std::size_t> ReadSome(std::string& into, std::error_code& error);
};

}  // namespace sb::ipc
