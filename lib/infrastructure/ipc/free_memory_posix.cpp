#include "lib/infrastructure/ipc/free_memory.h"

#include <cstdlib>  // defines __GLIBC__ where glibc is the C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace sb::ipc {

#if defined(__GLIBC__)
namespace {
// glibc's own starting threshold, held fixed.
constexpr int kLargeBlock = 128 << 10;
}  // namespace
#endif

void ReturnFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void ReturnLargeBlocksWhenFreed() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, kLargeBlock);
#endif
}

}  // namespace sb::ipc
