#include "lib/infrastructure/ipc/free_memory.h"

#include <cstdlib>  // defines __GLIBC__ where glibc is the C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace sb::ipc {

void ReturnLargeBlocksWhenFreed() {
#if defined(__GLIBC__)
  // Blocks from this size on (long lines, their payloads) are mapped on
  // their own and unmapped when freed; they are the ones worth large pages.
  constexpr int kLargeBlock = 4 << 20;
  mallopt(M_MMAP_THRESHOLD, kLargeBlock);
  // Smaller blocks come from the heap, which keeps this much free at its
  // end: lines of a megabyte back to back then reuse their memory instead
  // of faulting in fresh pages for each, and an idle service holds little.
  constexpr int kKeptFreeHeap = 8 << 20;
  mallopt(M_TRIM_THRESHOLD, kKeptFreeHeap);
#endif
}

}  // namespace sb::ipc
