#include "lib/infrastructure/ipc/free_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace sb::ipc {

void ReturnFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace sb::ipc
