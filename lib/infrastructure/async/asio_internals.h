#pragma once

#include <asio/version.hpp>

// Whether this Asio's internals are those that the task's bottom frame
// (async/spawn.cpp), the read in the reactor (ipc/readable_socket_posix.cpp)
// and the reserving of an operation's memory (async/operation_memory.cpp)
// have been tested against: the 1.22, 1.28, 1.30 and 1.38 releases. The
// first two use Asio's public interface on any other release; the third
// reserves nothing there. Defined as 0 on the command
// line, it builds that way on these too, so that it can be tested.
#ifndef SB_ASIO_INTERNALS_VERIFIED
#define SB_ASIO_INTERNALS_VERIFIED                                                           \
  (ASIO_VERSION / 100 == 1022 || ASIO_VERSION / 100 == 1028 || ASIO_VERSION / 100 == 1030 || \
   ASIO_VERSION / 100 == 1038)
#endif
