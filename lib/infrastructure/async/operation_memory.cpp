/*
 * Forwards each size unchanged to asio_internals, whose header callers thus need not include;
 * exceptions pass straight through.
 */
#include "lib/infrastructure/async/operation_memory.h"

#include "lib/infrastructure/asio_internals/operation_memory.h"

namespace sb::async {

void ReserveOperationMemory(std::size_t size) { asio_internals::ReserveOperationMemory(size); }
void ReservePostMemory(std::size_t size) { asio_internals::ReservePostMemory(size); }

}  // namespace sb::async
