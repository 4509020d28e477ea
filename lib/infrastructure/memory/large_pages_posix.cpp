/*
 * Asks the kernel for huge pages behind a buffer where the platform offers that advice, and gives
 * the page size its memory is counted in.
 */
#include "lib/infrastructure/memory/large_pages.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace sb::memory {
namespace {

constexpr std::size_t kPage = 4 << 10;
constexpr std::size_t kLargePage = 2 << 20;

}  // namespace

void PreferLargePages(char* data, std::size_t size) {
#if defined(MADV_HUGEPAGE)
  // Only whole pages inside the buffer may be advised.
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  // The start rounds up and the end down, so neighbouring memory is not advised; a buffer without
  // one whole page leaves begin at or past end, and the call is skipped.
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (begin < end) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

std::size_t PageSizeOf(std::size_t capacity) { return capacity >= kLargeBuffer ? kLargePage : kPage; }

}  // namespace sb::memory
