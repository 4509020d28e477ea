#include "lib/infrastructure/ipc/codec/large_pages.h"

namespace sb::ipc::codec {

// Large pages on Windows need a privilege that a service should not ask for.
void PreferLargePages(char*, std::size_t) {}

}  // namespace sb::ipc::codec
