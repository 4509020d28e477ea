#include "lib/infrastructure/memory/heap.h"

#include <cstdlib>  // defines __GLIBC__ where glibc is the C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "lib/infrastructure/memory/large_pages.h"

namespace sb::memory {

void ReturnLargeBlocksWhenFreed() {
#if defined(__GLIBC__)
  // Large blocks are mapped on their own and unmapped when freed; they are
  // the ones worth large pages.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBuffer));
  // Smaller blocks come from the heap, which keeps this much free at its
  // end: lines of a megabyte back to back then reuse their memory instead
  // of faulting in fresh pages for each, and an idle service holds little.
  constexpr int kKeptFreeHeap = 8 << 20;
  mallopt(M_TRIM_THRESHOLD, kKeptFreeHeap);
#endif
}

void ReturnFreeHeap() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace sb::memory
