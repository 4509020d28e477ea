#pragma once

#include <string>

#include <asio/version.hpp>

// This folder is the only code that reaches into Asio's internals, each file
// with a public fallback:
// - task_launch.cpp: a spawned task's bottom frame (awaitable_thread_entry_point,
//   awaitable_handler), smaller than asio::co_spawn's;
// - reactor_read.h: a read that the reactor performs (reactor_op, start_op, the
//   socket's reactor data), so that a drained socket is not tried again;
// - operation_memory.cpp: a block reserved in the thread's recycling cache, so
//   that starting an operation does not allocate where it must not throw;
// - resumption.h: a waiting task resumed through its io_context's queue (the
//   scheduler's operation, io_context_impl), so that a wake-up takes no memory;
// - socket_states_posix.cpp: sockets opened and closed in runs, so that the
//   reactor's pooled per-socket states sit together on the heap.
//
// Whether this Asio's internals are those that these have been tested
// against: the 1.22, 1.28, 1.30 and 1.38 releases. On any other release they
// take Asio's public interface; configuring with -DSB_ASIO_INTERNALS_VERIFIED=0
// builds that way on these too, so that it can be tested.
#ifndef SB_ASIO_INTERNALS_VERIFIED
#define SB_ASIO_INTERNALS_VERIFIED                                                           \
  (ASIO_VERSION / 100 == 1022 || ASIO_VERSION / 100 == 1028 || ASIO_VERSION / 100 == 1030 || \
   ASIO_VERSION / 100 == 1038)
#endif

namespace sb::asio_internals {

inline constexpr bool kVerified = SB_ASIO_INTERNALS_VERIFIED;

// The Asio release built with, as it names itself: 1.22.1.
inline std::string Release() {
  return std::to_string(ASIO_VERSION / 100000) + "." + std::to_string(ASIO_VERSION / 100 % 1000) + "." +
         std::to_string(ASIO_VERSION % 100);
}

}  // namespace sb::asio_internals
