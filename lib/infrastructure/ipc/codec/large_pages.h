#pragma once

#include <cstddef>

namespace sb::ipc::codec {

// Asks for the memory of a large buffer in large pages before it is first
// written. Filling a fresh buffer of megabytes page by page costs thousands
// of page faults, which can take longer than the work that fills it.
void PreferLargePages(char* data, std::size_t size);

}  // namespace sb::ipc::codec
