#include "lib/infrastructure/memory/large_pages.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace sb::memory {
namespace {

constexpr std::size_t kPage = 4 << 10;
constexpr std::size_t kLargePage = 2 << 20;

std::uintptr_t roundDown(std::uintptr_t at, std::size_t unit) { return at / unit * unit; }
std::uintptr_t roundUp(std::uintptr_t at, std::size_t unit) { return roundDown(at + unit - 1, unit); }

}  // namespace

void PreferLargePages(char* data, std::size_t size) {
#if defined(MADV_HUGEPAGE)
  // Only whole pages inside the buffer may be advised.
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (begin < end) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

std::size_t PagesHeld(const char* data, std::size_t written, std::size_t capacity) {
  if (written == 0) return 0;
  const std::size_t unit = capacity >= kLargeBuffer ? kLargePage : kPage;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  return roundUp(begin + written, unit) - roundDown(begin, unit);
}

}  // namespace sb::memory
