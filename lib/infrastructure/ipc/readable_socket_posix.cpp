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

#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/this_coro.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "lib/infrastructure/async/asio_internals.h"
#include "lib/infrastructure/ipc/read_buffer.h"

// On the Asio releases it was tested against, the read below is an operation
// of asio's own reactor, whose interface (reactor_op, start_op, the socket's
// reactor data) is asio's internal one.
#if SB_ASIO_INTERNALS_VERIFIED
#include <asio/cancellation_type.hpp>
#include <asio/detail/handler_alloc_helpers.hpp>
#include <asio/detail/reactor.hpp>

#include "lib/infrastructure/async/operation_memory.h"
#endif

namespace sb::ipc {
namespace {

#if SB_ASIO_INTERNALS_VERIFIED
using asio::detail::reactor;
using asio::detail::reactor_op;

// More than the receive operation below takes, so that its memory can be
// reserved before it starts.
constexpr std::size_t kReceiveOperation = 192;
#endif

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

#if SB_ASIO_INTERNALS_VERIFIED
// A receive that the reactor performs: at once when it last saw the socket
// readable, otherwise when the socket becomes readable. A receive that left
// nothing behind drained the socket; the reactor then queues the next one
// without trying it first. Asio's own receive tells the reactor that only
// at the end of the stream, so every wait began with a receive that found
// nothing, or, for a plain wait, with re-arming the socket.
// The bytes are appended where they are received: the completion may run
// only after other sockets' receives have used the scratch buffer.
template <typename Handler>
class receiveOp final : public reactor_op {
 public:
  // Its memory comes from the handler's allocator, as for asio's own
  // operations: recycled, not allocated per read.
  ASIO_DEFINE_HANDLER_PTR(receiveOp);

  receiveOp(int socket, std::string& into, std::size_t most, bool& drained, Handler handler)
      : reactor_op(asio::error_code(), &receiveOp::perform, &receiveOp::complete),
        socket_(socket),
        into_(into),
        most_(most),
        drained_(drained),
        handler_(std::move(handler)) {}

  // Sits in a connected cancellation slot: takes this receive, and nothing
  // else queued on the socket, out of the reactor, as asio's own reads do.
  class cancellation {
   public:
    cancellation(reactor& reactor_service, reactor::per_descriptor_data& data, int socket)
        : reactor_(&reactor_service), data_(&data), socket_(socket) {}

    void operator()(asio::cancellation_type type) {
      constexpr asio::cancellation_type kEnds =
          asio::cancellation_type::terminal | asio::cancellation_type::partial | asio::cancellation_type::total;
      if (!!(type & kEnds)) reactor_->cancel_ops_by_key(socket_, *data_, reactor::read_op, this);
    }

   private:
    reactor* reactor_;
    reactor::per_descriptor_data* data_;
    int socket_;
  };

 private:
  static status perform(reactor_op* base) {
    auto* op = static_cast<receiveOp*>(base);
    op->bytes_transferred_ = receiveInto(op->socket_, op->into_, op->most_, op->ec_, op->drained_);
    if (op->ec_ == asio::error::would_block) {
      op->ec_.clear();
      return not_done;
    }
    if (op->ec_ && op->ec_ != asio::error::eof) return done;
    return op->drained_ ? done_and_exhausted : done;
  }

  // `owner` is null when the reactor goes with the receive still queued:
  // the handler is then destroyed without being called.
  static void complete(void* owner, asio::detail::operation* base, const asio::error_code& /*ec*/,
                       std::size_t /*bytes*/) {
    auto* op = static_cast<receiveOp*>(base);
    ptr memory = {std::addressof(op->handler_), op, op};
    Handler handler(std::move(op->handler_));
    const asio::error_code error = op->ec_;
    const std::size_t count = op->bytes_transferred_;
    memory.h = std::addressof(handler);
    memory.reset();
    if (owner != nullptr) std::move(handler)(error, count);
  }

  int socket_;
  std::string& into_;
  std::size_t most_;
  bool& drained_;
  Handler handler_;
};
#endif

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
  if (drained_unconfirmed_) return receiveFirst(into, error, most);
  return receive(into, error, most);
}

std::size_t ReadableSocket::WriteSome(std::string_view bytes, std::error_code& error) {
  const std::size_t written = write_some(asio::buffer(bytes), error);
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

#if SB_ASIO_INTERNALS_VERIFIED
asio::awaitable<std::size_t> ReadableSocket::receive(std::string& into, std::error_code& error, std::size_t most) {
  auto start = [this, &into, most](auto handler) {
    auto& reactor_service = asio::use_service<reactor>(asio::query(get_executor(), asio::execution::context));
    using Op = receiveOp<decltype(handler)>;
    static_assert(sizeof(Op) <= kReceiveOperation);
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (!slot.is_connected()) slot = read_cancel_->slot();
    typename Op::ptr memory = {std::addressof(handler), Op::ptr::allocate(handler), nullptr};
    memory.p = new (memory.v) Op(native_handle(), into, most, drained_unconfirmed_, std::move(handler));
    memory.p->cancellation_key_ = &slot.template emplace<typename Op::cancellation>(
        reactor_service, impl_.get_implementation().reactor_data_, native_handle());
    reactor_service.start_op(reactor::read_op, native_handle(), impl_.get_implementation().reactor_data_,
                             memory.p, /*is_continuation=*/true, /*allow_speculative=*/true);
    memory.v = memory.p = nullptr;
  };
  async::ReserveOperationMemory(kReceiveOperation);
  auto token = asio::redirect_error(asio::use_awaitable, error);
  return asio::async_initiate<decltype(token), void(std::error_code, std::size_t)>(std::move(start), token);
}
#else
// Asio's public interface: a receive, and a wait for the socket to become
// readable whenever it finds nothing.
asio::awaitable<std::size_t> ReadableSocket::receive(std::string& into, std::error_code& error, std::size_t most) {
  const bool ownSlot = (co_await asio::this_coro::cancellation_state).slot().is_connected();
  for (;;) {
    const std::size_t count = receiveInto(native_handle(), into, most, error, drained_unconfirmed_);
    if (error != asio::error::would_block) co_return count;
    error.clear();
    auto token = asio::redirect_error(asio::use_awaitable, error);
    if (ownSlot) {
      co_await async_wait(wait_read, token);
    } else {
      co_await async_wait(wait_read, asio::bind_cancellation_slot(read_cancel_->slot(), token));
    }
    if (error) co_return 0;
  }
}
#endif

}  // namespace sb::ipc
