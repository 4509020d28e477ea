/*
 * Makes a shared line only if the budget accepts its bytes, and on eviction tells each reader that
 * is still alive.
 */
#include "lib/infrastructure/ipc/outgoing_line.h"

#include <utility>

namespace sb::ipc {

std::shared_ptr<SharedLine> SharedLine::Make(std::string line, std::shared_ptr<memory::MemoryBudget> budget) {
  auto made = std::make_shared<SharedLine>(std::move(line), std::move(budget));
  if (!made->counted()) return nullptr;
  return made;
}

SharedLine::SharedLine(std::string line, std::shared_ptr<memory::MemoryBudget> budget)
    : text_(std::move(line)), share_(std::move(budget), *this) {}

bool SharedLine::counted() { return share_.Hold(text_.capacity()); }

void SharedLine::Evicted(std::size_t bytes) {
  // The list is moved out first, so a reader added during a callback cannot disturb the loop.
  for (const auto& weak : std::exchange(readers_, {})) {
    if (const auto reader = weak.lock()) reader->LineEvicted(bytes);
  }
}

}  // namespace sb::ipc
