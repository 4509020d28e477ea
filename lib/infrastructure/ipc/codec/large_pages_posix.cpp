/*
 * Advises the kernel to back a buffer with huge pages, where MADV_HUGEPAGE is defined.
 */
#include "lib/infrastructure/ipc/codec/large_pages.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace sb::ipc::codec {

void PreferLargePages(char* data, std::size_t size) {
#if defined(MADV_HUGEPAGE)
  // Only whole pages inside the buffer may be advised.
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // With 4096-byte pages, a buffer from 5000 to 13000 is advised from 8192 to 12288.
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (begin < end) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace sb::ipc::codec
