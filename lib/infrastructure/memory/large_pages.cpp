/*
 * Works out how much memory a partly written buffer takes, counted in whole pages.
 */
#include "lib/infrastructure/memory/large_pages.h"

#include <cstdint>

namespace sb::memory {

std::size_t PagesHeld(const char* data, std::size_t written, std::size_t capacity) {
  if (written == 0) return 0;
  const std::uintptr_t page = PageSizeOf(capacity);
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // Both ends round outward: with 4096-byte pages, 200 bytes written from address 4000 span 0 to
  // 8192, two pages.
  return (begin + written + page - 1) / page * page - begin / page * page;
}

}  // namespace sb::memory
