#include "lib/infrastructure/memory/large_pages.h"

#include <cstdint>

namespace sb::memory {

// Large pages on Windows need a privilege that a service should not ask for.
void PreferLargePages(char*, std::size_t) {}

std::size_t PagesHeld(const char* data, std::size_t written, std::size_t) {
  if (written == 0) return 0;
  constexpr std::uintptr_t kPage = 4 << 10;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  return (begin + written + kPage - 1) / kPage * kPage - begin / kPage * kPage;
}

}  // namespace sb::memory
