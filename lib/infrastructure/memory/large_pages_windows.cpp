#include "lib/infrastructure/memory/large_pages.h"

namespace sb::memory {

// Large pages on Windows need a privilege that a service should not ask for.
void PreferLargePages(char*, std::size_t) {}

std::size_t PagesHeld(std::size_t written, std::size_t) {
  constexpr std::size_t kPage = 4 << 10;
  return (written + kPage - 1) / kPage * kPage;
}

}  // namespace sb::memory
