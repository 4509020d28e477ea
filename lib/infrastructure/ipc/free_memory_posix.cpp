#include "lib/infrastructure/ipc/free_memory.h"

#include <cstdlib>  // defines __GLIBC__ where glibc is the C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace sb::ipc {

void ReturnLargeBlocksWhenFreed() {
#if defined(__GLIBC__)
  // glibc's own starting threshold, held fixed.
  constexpr int kLargeBlock = 128 << 10;
  mallopt(M_MMAP_THRESHOLD, kLargeBlock);
#endif
}

}  // namespace sb::ipc
