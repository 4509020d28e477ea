#include "lib/infrastructure/ipc/free_memory.h"

namespace sb::ipc {

// The Windows heap decommits large freed blocks by itself.
void ReturnLargeBlocksWhenFreed() {}

}  // namespace sb::ipc
