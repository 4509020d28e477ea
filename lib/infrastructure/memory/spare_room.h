#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "lib/infrastructure/memory/memory_budget.h"

namespace sb::memory {

// A large buffer and how far its pages have been written: those pages stay
// the process's until the buffer is freed, whatever its bytes are now.
struct Room {
  std::string bytes;
  std::size_t written = 0;

  // Notes how far the bytes reach now.
  void NoteWritten() { written = std::max(written, bytes.size()); }
  // The room the buffer takes, in whole pages, written or not: the address
  // space it takes is what it counts.
  std::size_t Held() const;
};

// A fresh buffer with room for `size` bytes, asking for large pages: none of
// its pages are taken until they are written.
Room NewRoom(std::size_t size);

// One large buffer kept after use for the next one that needs it, so that
// long lines back to back do not give their pages back and fault them in
// again each time. It counts in the budget as kept for reuse: it is the
// first to go when the budget runs short, and goes when given back.
class SpareRoom final : private MemoryHolder {
 public:
  explicit SpareRoom(std::shared_ptr<MemoryBudget> budget) : share_(std::move(budget), *this, Use::kKeptForReuse) {}

  // A buffer with room for `size` bytes: the kept one if it is large
  // enough, or a fresh one that asks for large pages.
  Room Take(std::size_t size);
  // Keeps `room` for the next taker; the one kept before is freed.
  void Keep(Room room);
  // The kept buffer goes back to the system.
  void GiveBack();
  bool Holds() const { return kept_.has_value(); }

 private:
  void Evicted(std::size_t) override { kept_.reset(); }

  std::optional<Room> kept_;
  MemoryShare share_;
};

}  // namespace sb::memory
