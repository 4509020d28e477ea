#pragma once

#include <cstddef>
#include <memory>
#include <system_error>
#include <utility>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "lib/infrastructure/asio_internals/asio_internals.h"

#if SB_ASIO_INTERNALS_VERIFIED
#include <asio/cancellation_type.hpp>
#include <asio/detail/handler_alloc_helpers.hpp>
#include <asio/detail/reactor.hpp>

#include "lib/infrastructure/asio_internals/operation_memory.h"
#endif

namespace sb::asio_internals {

// A read of a non-blocking socket, done by `receive`, a callable
//   std::size_t(std::error_code& error, bool& drained)
// that returns the bytes it took, sets would_block when nothing was there,
// and sets `drained` when it left nothing behind, the end of the stream
// included. ReadWhenReady calls it once there is something to read and
// returns what it returned; a cancelled wait returns 0 and
// operation_aborted. The wait takes the awaiting coroutine's cancellation
// slot, or `unowned` when that is not connected.
template <typename Receive>
asio::awaitable<std::size_t> ReadWhenReady(asio::ip::tcp::socket& socket, Receive receive,
                                           asio::cancellation_slot unowned, std::error_code& error);

#if SB_ASIO_INTERNALS_VERIFIED
namespace reactor_read {

using asio::detail::reactor;
using asio::detail::reactor_op;

// More than the operation below takes, and than its cancellation handler
// takes in the slot, so that their memory can be reserved before it starts.
inline constexpr std::size_t kOperation = 192;
inline constexpr std::size_t kCancellation = 64;

// The socket's state in the reactor, which basic_socket keeps protected.
struct SocketAccess : asio::ip::tcp::socket {
  static reactor::per_descriptor_data& Data(asio::ip::tcp::socket& socket) {
    return (socket.*(&SocketAccess::impl_)).get_implementation().reactor_data_;
  }
};

// The reactor performs it: at once when it last saw the socket readable,
// otherwise when the socket becomes readable. A receive that drained the
// socket makes the reactor queue the next one without trying it first;
// Asio's own receive tells the reactor that only at the end of the stream,
// so every wait began with a receive that found nothing.
template <typename Receive, typename Handler>
class Operation final : public reactor_op {
 public:
  // Its memory comes from the handler's allocator, as for asio's own
  // operations: recycled, not allocated per read.
  ASIO_DEFINE_HANDLER_PTR(Operation);

  Operation(Receive receive, Handler handler)
      : reactor_op(asio::error_code(), &Operation::perform, &Operation::complete),
        receive_(std::move(receive)),
        handler_(std::move(handler)) {}

  // Sits in a connected cancellation slot: takes this read, and nothing else
  // queued on the socket, out of the reactor, as asio's own reads do.
  class Cancellation {
   public:
    Cancellation(reactor& reactor_service, reactor::per_descriptor_data& data, int socket)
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
    auto* op = static_cast<Operation*>(base);
    bool drained = false;
    op->bytes_transferred_ = op->receive_(op->ec_, drained);
    if (op->ec_ == asio::error::would_block) {
      op->ec_.clear();
      return not_done;
    }
    if (op->ec_ && op->ec_ != asio::error::eof) return done;
    return drained ? done_and_exhausted : done;
  }

  // `owner` is null when the reactor goes with the read still queued: the
  // handler is then destroyed without being called.
  static void complete(void* owner, asio::detail::operation* base, const asio::error_code& /*ec*/,
                       std::size_t /*bytes*/) {
    auto* op = static_cast<Operation*>(base);
    ptr memory = {std::addressof(op->handler_), op, op};
    Handler handler(std::move(op->handler_));
    const asio::error_code error = op->ec_;
    const std::size_t count = op->bytes_transferred_;
    memory.h = std::addressof(handler);
    memory.reset();
    if (owner != nullptr) std::move(handler)(error, count);
  }

  Receive receive_;
  Handler handler_;
};

}  // namespace reactor_read

// Not a coroutine: the operation is the only step, so a waiting read keeps
// no frame of its own.
template <typename Receive>
asio::awaitable<std::size_t> ReadWhenReady(asio::ip::tcp::socket& socket, Receive receive,
                                           asio::cancellation_slot unowned, std::error_code& error) {
  using reactor_read::reactor;
  auto start = [&socket, receive = std::move(receive), unowned](auto handler) mutable {
    auto& reactor_service = asio::use_service<reactor>(asio::query(socket.get_executor(), asio::execution::context));
    auto& data = reactor_read::SocketAccess::Data(socket);
    using Op = reactor_read::Operation<Receive, decltype(handler)>;
    static_assert(sizeof(Op) <= reactor_read::kOperation);
    static_assert(sizeof(asio::detail::cancellation_handler<typename Op::Cancellation>) <=
                  reactor_read::kCancellation);
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (!slot.is_connected()) slot = unowned;
    typename Op::ptr memory = {std::addressof(handler), Op::ptr::allocate(handler), nullptr};
    memory.p = new (memory.v) Op(std::move(receive), std::move(handler));
    memory.p->cancellation_key_ =
        &slot.template emplace<typename Op::Cancellation>(reactor_service, data, socket.native_handle());
    reactor_service.start_op(reactor::read_op, socket.native_handle(), data, memory.p, /*is_continuation=*/true,
                             /*allow_speculative=*/true);
    memory.v = memory.p = nullptr;
  };
  ReserveOperationMemory(reactor_read::kOperation);
  ReserveCancellationMemory(reactor_read::kCancellation);
  auto token = asio::redirect_error(asio::use_awaitable, error);
  return asio::async_initiate<decltype(token), void(std::error_code, std::size_t)>(std::move(start), token);
}

#else
// Asio's public interface: a receive, and a wait for the socket to become
// readable whenever it finds nothing.
template <typename Receive>
asio::awaitable<std::size_t> ReadWhenReady(asio::ip::tcp::socket& socket, Receive receive,
                                           asio::cancellation_slot unowned, std::error_code& error) {
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  const bool ownSlot = state.slot().is_connected();
  for (;;) {
    bool drained = false;
    const std::size_t count = receive(error, drained);
    if (error != asio::error::would_block) co_return count;
    error.clear();
    auto token = asio::redirect_error(asio::use_awaitable, error);
    if (ownSlot) {
      co_await socket.async_wait(asio::socket_base::wait_read, token);
    } else {
      co_await socket.async_wait(asio::socket_base::wait_read, asio::bind_cancellation_slot(unowned, token));
    }
    if (error) co_return 0;
  }
}
#endif

}  // namespace sb::asio_internals
