#include "lib/infrastructure/memory/large_pages.h"

namespace sb::memory {

// Large pages on Windows need a privilege that a service should not ask for.
void PreferLargePages(char*, std::size_t) {}

std::size_t PageSizeOf(std::size_t) { return 4 << 10; }

}  // namespace sb::memory
