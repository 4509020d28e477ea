#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "lib/infrastructure/asio_internals/asio_internals.h"
#include "lib/infrastructure/asio_internals/operation_memory.h"

// On Windows, Asio's queue is the I/O completion port, whose operations are
// not this kind: there the resumption posts as asio::post does.
#if SB_ASIO_INTERNALS_VERIFIED && !defined(ASIO_HAS_IOCP)
#define SB_RESUMPTION_QUEUED_DIRECTLY 1
#include <asio/detail/operation.hpp>
#endif

namespace sb::asio_internals {

#if SB_RESUMPTION_QUEUED_DIRECTLY
// Holds the handler of one coroutine that waits, without allocating, and
// resumes it through its io_context's queue. The post takes its memory as
// asio::post does, from the thread's cache, which keeps what an idle client
// holds as it was; when there is no memory for it, the operation queued is
// this object itself, which lives in the waiting frame. So a wake-up cannot
// fail when memory has run out, under a channel's lock or in a destructor.
// On another executor (a thread pool) it posts as asio::post does.
class Resumption final : private asio::detail::operation {
 public:
  using Handler = asio::detail::awaitable_handler<asio::any_io_executor>;

  Resumption() : asio::detail::operation(&complete) {}
  Resumption(const Resumption&) = delete;
  Resumption& operator=(const Resumption&) = delete;
  ~Resumption() {
    if (set_) handler().~Handler();
  }

  void Set(Handler&& handler) {
    new (storage_) Handler(std::move(handler));
    set_ = true;
  }

  // Queues the resumption and empties this.
  void Post() {
    const asio::any_io_executor executor = handler().get_executor();
    const auto* io = executor.target<asio::io_context::executor_type>();
    if (!io || roomToPost()) return asio::post(take());
    asio::use_service<asio::detail::io_context_impl>(io->context()).post_immediate_completion(this, false);
  }

 private:
  Handler& handler() { return *std::launder(reinterpret_cast<Handler*>(storage_)); }

  // Whether asio::post finds the memory it takes in the thread's cache.
  static bool roomToPost() noexcept {
    try {
      ReservePostMemory(kPostOperation);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  // More than asio::post takes for a coroutine's handler.
  static constexpr std::size_t kPostOperation = 128;

  Handler take() {
    Handler taken(std::move(handler()));
    handler().~Handler();
    set_ = false;
    return taken;
  }

  // Run by the io_context; without an owner, it is shutting down and only
  // lets go of the waiting coroutine. Nothing of this is touched once the
  // handler runs: it may end the frame that holds this.
  static void complete(void* owner, asio::detail::operation* base, const asio::error_code&, std::size_t) {
    Handler handler = static_cast<Resumption*>(base)->take();
    if (owner) std::move(handler)();
  }

  bool set_ = false;
  alignas(Handler) unsigned char storage_[sizeof(Handler)];
};
#else
// Holds the handler of one coroutine that waits, without allocating, and
// resumes it through its own executor so a waker never runs it inline. The
// post takes memory, and throws when there is none.
class Resumption final {
 public:
  Resumption() = default;
  Resumption(const Resumption&) = delete;
  Resumption& operator=(const Resumption&) = delete;
  ~Resumption() {
    if (destroy_) std::exchange(destroy_, nullptr)(storage_);
  }

  template <typename Handler>
  void Set(Handler&& handler) {
    using H = std::decay_t<Handler>;
    static_assert(sizeof(H) <= kSize && alignof(H) <= alignof(std::max_align_t));
    new (storage_) H(std::forward<Handler>(handler));
    post_ = [](void* p) {
      H* stored = static_cast<H*>(p);
      H taken(std::move(*stored));
      stored->~H();
      asio::post(std::move(taken));
    };
    destroy_ = [](void* p) { static_cast<H*>(p)->~H(); };
  }

  // Posts the handler and empties this.
  void Post() {
    auto post = std::exchange(post_, nullptr);
    destroy_ = nullptr;
    post(storage_);
  }

 private:
  // A coroutine's handler is one pointer to its task, or two.
  static constexpr std::size_t kSize = 2 * sizeof(void*);

  alignas(std::max_align_t) unsigned char storage_[kSize];
  void (*post_)(void*) = nullptr;
  void (*destroy_)(void*) = nullptr;
};
#endif

}  // namespace sb::asio_internals
