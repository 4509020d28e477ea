#pragma once

#include <cstddef>

namespace sb::asio_internals {

// Takes a block of `size` bytes and leaves it in the thread's cache of
// recycled blocks, where the next operation started on this thread finds it.
// Throws std::bad_alloc when there is no memory; on an Asio whose internals
// are not verified, does nothing.
void ReserveOperationMemory(std::size_t size);

// The same for what asio::post takes, for a function of up to `size` bytes:
// the posted operation and the function it wraps, each from a cache of its own.
void ReservePostMemory(std::size_t size);

// The same for the handler an operation puts in a cancellation slot, which
// Asio allocates as the operation starts: a failure there, inside the
// coroutine machinery, would end the process.
void ReserveCancellationMemory(std::size_t size);

}  // namespace sb::asio_internals
