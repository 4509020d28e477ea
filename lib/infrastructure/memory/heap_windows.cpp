#include "lib/infrastructure/memory/heap.h"

#include <malloc.h>

namespace sb::memory {

// The Windows heap decommits large freed blocks by itself.
void ReturnLargeBlocksWhenFreed() {}

void ReturnFreeHeap() { _heapmin(); }

}  // namespace sb::memory
