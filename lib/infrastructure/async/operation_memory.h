#pragma once

#include <cstddef>

namespace sb::async {

// Asio starts an operation inside a function that must not throw, and takes
// the operation's memory there: from the thread's cache of recycled blocks,
// or from the heap when the cache holds none large enough. A failed
// allocation there ends the process. This takes a block of `size` bytes
// beforehand, where a failure throws into the caller, and leaves it in the
// cache for the operation to take: call it just before starting one.
void ReserveOperationMemory(std::size_t size);
// The same for asio::post, whose operation and the function it wraps each
// take a block of their own.
void ReservePostMemory(std::size_t size);

}  // namespace sb::async
