/*
 * Primes the calling thread's recycling cache by allocating a block and giving it straight back,
 * so that a later operation with the same tag can start without going to the heap.
 */
#include "lib/infrastructure/asio_internals/operation_memory.h"

#include "lib/infrastructure/asio_internals/asio_internals.h"

#if SB_ASIO_INTERNALS_VERIFIED
#include <asio/detail/thread_context.hpp>
#include <asio/detail/thread_info_base.hpp>
#endif

namespace sb::asio_internals {

#if SB_ASIO_INTERNALS_VERIFIED
namespace {

template <typename Tag>
void reserve(std::size_t size) {
  using asio::detail::thread_info_base;
  thread_info_base* const thread = asio::detail::thread_context::top_of_thread_call_stack();
  if (thread == nullptr) return;  // outside the io_context nothing is cached
  void* const block = thread_info_base::allocate(Tag(), thread, size);
  // Tag and size must repeat those of the allocation: the tag selects the cache's slots, and Asio
  // finds the block's recorded capacity by its size.
  thread_info_base::deallocate(Tag(), thread, block, size);
}

}  // namespace

void ReserveOperationMemory(std::size_t size) { reserve<asio::detail::thread_info_base::default_tag>(size); }

void ReservePostMemory(std::size_t size) {
  reserve<asio::detail::thread_info_base::default_tag>(size);
  // If this throws, the block cached by the line before stays in the cache, so there is nothing to
  // undo.
  reserve<asio::detail::thread_info_base::executor_function_tag>(size);
}

void ReserveCancellationMemory(std::size_t size) {
  reserve<asio::detail::thread_info_base::cancellation_signal_tag>(size);
}
#else
void ReserveOperationMemory(std::size_t) {}
void ReservePostMemory(std::size_t) {}
void ReserveCancellationMemory(std::size_t) {}
#endif

}  // namespace sb::asio_internals
