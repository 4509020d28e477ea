#pragma once

#include <cstddef>

namespace sb::memory {

// From this size on a buffer is mapped on its own (see
// ReturnLargeBlocksWhenFreed) and asks for large pages.
inline constexpr std::size_t kLargeBuffer = std::size_t{4} << 20;

// Asks for the memory of a large buffer in large pages before it is first
// written. Filling a fresh buffer of megabytes page by page costs thousands
// of page faults, which can take longer than the work that fills it.
void PreferLargePages(char* data, std::size_t size);

// The size of the pages that a buffer of `capacity` bytes is given.
std::size_t PageSizeOf(std::size_t capacity);

// The memory that the first `written` bytes of a buffer of `capacity` bytes
// at `data` take: the whole pages they reach, whole large pages in a large
// buffer (which seldom starts where a large page does).
std::size_t PagesHeld(const char* data, std::size_t written, std::size_t capacity);

}  // namespace sb::memory
