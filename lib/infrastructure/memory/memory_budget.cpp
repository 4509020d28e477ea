#include "lib/infrastructure/memory/memory_budget.h"

#include "lib/infrastructure/memory/heap.h"

namespace sb::memory {

void MemoryBudget::change(MemoryShare& share, std::size_t from, std::size_t to) {
  if (from == 0) link(share);
  if (to == 0) unlink(share);
  held_ = held_ - from + to;
  if (to <= from) return;
  returnFreeHeapNearFull(to - from);
  while (held_ > bytes_) {
    MemoryShare* kept = keptForReuse();
    if (kept == nullptr) return letGo(largest(share));
    letGo(*kept);
  }
}

// Memory that holders freed into the heap is not counted, and the heap keeps
// it: once the shares hold most of the budget, every further sixteenth of
// growth gives the heap's free pages back, so that it does not sit beside a
// full budget.
void MemoryBudget::returnFreeHeapNearFull(std::size_t grown) {
  if (held_ < bytes_ / 4 * 3) return;
  grown_since_return_ += grown;
  if (grown_since_return_ < bytes_ / 16) return;
  grown_since_return_ = 0;
  ReturnFreeHeap();
}

// Kept memory goes before anything that serves a client.
MemoryShare* MemoryBudget::keptForReuse() const {
  for (MemoryShare* share = first_; share != nullptr; share = share->next_) {
    if (share->use_ == Use::kKeptForReuse) return share;
  }
  return nullptr;
}

// The share that grew, unless another serving share holds more.
MemoryShare& MemoryBudget::largest(MemoryShare& grown) const {
  MemoryShare* found = &grown;
  for (MemoryShare* share = first_; share != nullptr; share = share->next_) {
    if (share->held_ > found->held_) found = share;
  }
  return *found;
}

void MemoryBudget::letGo(MemoryShare& share) {
  const std::size_t bytes = share.held_;
  share.evicted_ = share.use_ == Use::kServing;
  share.held_ = 0;
  held_ -= bytes;
  unlink(share);
  share.holder_.Evicted(bytes);
}

void MemoryBudget::link(MemoryShare& share) {
  share.next_ = first_;
  if (first_ != nullptr) first_->previous_ = &share;
  first_ = &share;
}

void MemoryBudget::unlink(MemoryShare& share) {
  if (share.previous_ != nullptr) share.previous_->next_ = share.next_;
  if (share.next_ != nullptr) share.next_->previous_ = share.previous_;
  if (first_ == &share) first_ = share.next_;
  share.previous_ = share.next_ = nullptr;
}

bool MemoryShare::Hold(std::size_t bytes) {
  if (evicted_) return false;
  if (bytes == held_) return true;
  const std::size_t from = held_;
  held_ = bytes;
  budget_->change(*this, from, bytes);
  return !evicted_;
}

}  // namespace sb::memory
