#include "lib/infrastructure/ipc/readable_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "lib/infrastructure/asio_internals/reactor_read.h"
#include "lib/infrastructure/ipc/read_buffer.h"

namespace sb::ipc {
namespace {

char* scratch() {
  thread_local std::array<char, kLongReadSize> buffer;
  return buffer.data();
}

// How many bytes the receive left in the socket, from the note that the
// kernel adds to it (TCP_INQ); after the end of the stream came it is never
// 0, so the end is read too. After a reset it is 0. Without the note: not
// known, taken as some.
int bytesLeft(msghdr& message) {
  for (cmsghdr* note = CMSG_FIRSTHDR(&message); note != nullptr; note = CMSG_NXTHDR(&message, note)) {
    if (note->cmsg_level == IPPROTO_TCP && note->cmsg_type == TCP_CM_INQ) {
      int left = 0;
      std::memcpy(&left, CMSG_DATA(note), sizeof left);
      return left;
    }
  }
  return 1;
}

// The reactor calls the receive where nothing may throw: a line that cannot
// grow ends its connection with no_memory instead.
std::size_t append(std::string& into, std::size_t count, std::error_code& error) {
  try {
    TakeReadBuffer(into);
    into.append(scratch(), count);
    return count;
  } catch (const std::bad_alloc&) {
    error = asio::error::no_memory;
    return 0;
  }
}

// One receive of at most `most` bytes, appended to `into`. `drained` says
// whether it left nothing behind, the end of the stream included;
// would_block: nothing was there.
std::size_t receiveInto(int socket, std::string& into, std::size_t most, std::error_code& error, bool& drained) {
  for (;;) {
    iovec bytes{scratch(), std::min(most, kLongReadSize)};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> notes;
    msghdr message{};
    message.msg_iov = &bytes;
    message.msg_iovlen = 1;
    message.msg_control = notes.data();
    message.msg_controllen = notes.size();
    const ssize_t count = ::recvmsg(socket, &message, 0);
    if (count > 0) {
      drained = bytesLeft(message) == 0;
      return append(into, static_cast<std::size_t>(count), error);
    }
    if (count == 0) {
      error = asio::error::eof;
      drained = true;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      error = asio::error::would_block;
    } else {
      error = std::error_code(errno, asio::error::get_system_category());
    }
    return 0;
  }
}

}  // namespace

ReadableSocket::ReadableSocket(asio::ip::tcp::socket&& socket) : asio::ip::tcp::socket(std::move(socket)) {
  std::error_code ignored;  // a socket that fails these fails its first read
  non_blocking(true, ignored);
  // The pumps write whole lines, a read's replies in one send: held back for
  // the client's acknowledgement (Nagle), a reply would wait as long as the
  // client delays it, tens of milliseconds.
  set_option(asio::ip::tcp::no_delay(true), ignored);
  // Without the note a receive never reports the socket drained: slower, not wrong.
  const int on = 1;
  ::setsockopt(native_handle(), IPPROTO_TCP, TCP_INQ, &on, sizeof on);
}

// Not a coroutine on the way a ping takes: the receive is the only step, so
// a waiting read keeps no frame of its own.
asio::awaitable<std::size_t> ReadableSocket::ReadSome(std::string& into, std::error_code& error, std::size_t most) {
  error.clear();  // a receive sets it only when it fails
  if (drained_unconfirmed_) return receiveFirst(into, error, most);
  return receive(into, error, most);
}

std::size_t ReadableSocket::WriteSome(std::string_view bytes, std::error_code& error) {
  const asio::const_buffer piece = asio::buffer(bytes);
  return WriteSome({&piece, 1}, error);
}

std::size_t ReadableSocket::WriteSome(std::span<const asio::const_buffer> pieces, std::error_code& error) {
  const std::size_t written = write_some(pieces, error);
  // A send fails once a reset has come, so one that succeeded shows that the
  // last read left no reset behind; one that came later wakes the reactor.
  if (!error) drained_unconfirmed_ = false;
  return written;
}

asio::awaitable<std::size_t> ReadableSocket::receiveFirst(std::string& into, std::error_code& error,
                                                           std::size_t most) {
  const std::size_t count = receiveInto(native_handle(), into, most, error, drained_unconfirmed_);
  if (error != asio::error::would_block) co_return count;
  error.clear();
  drained_unconfirmed_ = false;  // whatever comes from now on wakes the reactor
  co_return co_await receive(into, error, most);
}

// A receive that left nothing behind drained the socket; the reactor then
// queues the next one without trying it first. The bytes are appended where
// they are received: the completion may run only after other sockets'
// receives have used the scratch buffer.
asio::awaitable<std::size_t> ReadableSocket::receive(std::string& into, std::error_code& error, std::size_t most) {
  auto once = [this, &into, most](std::error_code& failure, bool& drained) {
    const std::size_t count = receiveInto(native_handle(), into, most, failure, drained_unconfirmed_);
    drained = drained_unconfirmed_;
    return count;
  };
  return asio_internals::ReadWhenReady(*this, std::move(once), read_cancel_->slot(), error);
}

}  // namespace sb::ipc
