/*
 * Makes large buffers and keeps at most one used buffer for the next taker, with its size entered
 * in the memory budget through the share.
 */
#include "lib/infrastructure/memory/spare_room.h"

#include <utility>

#include "lib/infrastructure/memory/large_pages.h"

namespace sb::memory {

std::size_t Room::Held() const { return PagesHeld(bytes.data(), bytes.capacity(), bytes.capacity()); }

Room NewRoom(std::size_t size) {
  Room room;
  room.bytes.reserve(size);
  PreferLargePages(room.bytes.data(), room.bytes.capacity());
  return room;
}

Room SpareRoom::Take(std::size_t size) {
  // A kept buffer that is too small stays kept while a fresh one is made.
  if (kept_ && kept_->bytes.capacity() >= size) {
    Room room = std::move(*kept_);
    // Moving out leaves the optional engaged, so it is reset here and its share released.
    GiveBack();
    // Clearing drops the bytes but leaves `written`, since the pages stay taken.
    room.bytes.clear();
    return room;
  }
  return NewRoom(size);
}

void SpareRoom::Keep(Room room) {
  kept_ = std::move(room);
  // Hold can evict this very buffer through Evicted, so kept_ may already be empty when Keep
  // returns.
  share_.Hold(kept_->Held());
}

void SpareRoom::GiveBack() {
  kept_.reset();
  share_.Hold(0);
}

}  // namespace sb::memory
