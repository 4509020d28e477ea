#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/ip/tcp.hpp>

namespace sb::ipc {

// The most bytes one read hands the read pump while its line is short, and
// while it is long: a long line comes in fewer, larger reads. On POSIX a
// read lands in the thread's buffer, so it may take a line of a few
// kilobytes in one receive; on Windows a waiting read holds its room, so an
// idle client's read stays small.
#ifdef _WIN32
inline constexpr std::size_t kReadSize = 1024;
#else
inline constexpr std::size_t kReadSize = 16 << 10;
#endif
inline constexpr std::size_t kLongReadSize = 64 << 10;

// An accepted client socket, as its two pumps use it. The socket is its
// own: the reads below depend on how asio's reactor treats it.
//
// On POSIX a read waits for the socket in the reactor and takes the bytes
// there, and a read that left nothing behind tells the reactor that the
// socket is drained, so a ping costs a receive and a send. Such a read may
// have used up the readiness event of a reset that came with its bytes: the
// next read then first receives at once, unless a send since has shown that
// no reset had come. On Windows the read is a receive posted to the
// completion port, as that kind of I/O is made for.
class ReadableSocket final : private asio::ip::tcp::socket {
 public:
  using asio::ip::tcp::socket::executor_type;
  using asio::ip::tcp::socket::get_executor;
  using asio::ip::tcp::socket::async_write_some;

  // Takes the socket into non-blocking mode.
  explicit ReadableSocket(asio::ip::tcp::socket&& socket);

  // Appends at most `most` (at most kLongReadSize) bytes to `into` once
  // there are any, and returns how many. At the end of the stream, on
  // failure or when cancelled (by Cancel; by CancelRead, or through the
  // read's cancellation slot as `co_await (read || timer)` does, which
  // cancel this read alone): 0 and the error. On POSIX the bytes land in
  // one buffer of the thread first, so an idle socket holds none; on Windows
  // the receive is posted into `into`, which holds the room while it waits.
  asio::awaitable<std::size_t> ReadSome(std::string& into, std::error_code& error, std::size_t most = kReadSize);
  // Sends what the socket takes now without waiting (would_block: nothing).
  std::size_t WriteSome(std::string_view bytes, std::error_code& error);
  // The same for several pieces, in one send.
  std::size_t WriteSome(std::span<const asio::const_buffer> pieces, std::error_code& error);
  // Ends the reads and writes under way with operation_aborted.
  void Cancel();
  // Ends the read under way, if any, with operation_aborted; a write goes on.
  void CancelRead();
  void Close();

 private:
  asio::awaitable<std::size_t> receiveFirst(std::string& into, std::error_code& error, std::size_t most);
  asio::awaitable<std::size_t> receive(std::string& into, std::error_code& error, std::size_t most);

  // The last read drained the socket and no send has succeeded since.
  bool drained_unconfirmed_ = false;
  // Cancels a read whose own cancellation slot is not connected. On Windows
  // the slot's memory carries the read's overlapped state, so a read still
  // under way when the socket goes keeps it alive.
  std::shared_ptr<asio::cancellation_signal> read_cancel_ = std::make_shared<asio::cancellation_signal>();
};

}  // namespace sb::ipc
