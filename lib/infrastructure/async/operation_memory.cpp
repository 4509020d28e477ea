#include "lib/infrastructure/async/operation_memory.h"

#include <asio/detail/thread_context.hpp>
#include <asio/detail/thread_info_base.hpp>

namespace sb::async {

void ReserveOperationMemory(std::size_t size) {
  using asio::detail::thread_info_base;
  thread_info_base* const thread = asio::detail::thread_context::top_of_thread_call_stack();
  if (thread == nullptr) return;  // outside the io_context nothing is cached
  void* const block = thread_info_base::allocate(thread_info_base::default_tag(), thread, size);
  thread_info_base::deallocate(thread_info_base::default_tag(), thread, block, size);
}

}  // namespace sb::async
