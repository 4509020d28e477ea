#include "lib/infrastructure/asio_internals/operation_memory.h"

#include "lib/infrastructure/asio_internals/asio_internals.h"

#if SB_ASIO_INTERNALS_VERIFIED
#include <asio/detail/thread_context.hpp>
#include <asio/detail/thread_info_base.hpp>
#endif

namespace sb::asio_internals {

void ReserveOperationMemory(std::size_t size) {
#if SB_ASIO_INTERNALS_VERIFIED
  using asio::detail::thread_info_base;
  thread_info_base* const thread = asio::detail::thread_context::top_of_thread_call_stack();
  if (thread == nullptr) return;  // outside the io_context nothing is cached
  void* const block = thread_info_base::allocate(thread_info_base::default_tag(), thread, size);
  thread_info_base::deallocate(thread_info_base::default_tag(), thread, block, size);
#else
  (void)size;
#endif
}

}  // namespace sb::asio_internals
