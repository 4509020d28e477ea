/*
 * Keeps a running total of the bytes in all shares and, when one share's growth takes it past the
 * limit, evicts the largest of the linked shares.
 */
#include "lib/infrastructure/ipc/line_budget.h"

namespace sb::ipc {

void LineBudget::change(LineShare& share, std::size_t from, std::size_t to) {
  if (from == 0) link(share);
  if (to == 0) unlink(share);
  held_ = held_ - from + to;
  if (to <= from || held_ <= bytes_) return;
  // One eviction is enough, as the victim holds at least what was just added: with a limit of 10,
  // A at 6 and B growing from 2 to 5 make 11; A goes and 5 remain.
  LineShare& victim = largest(share);
  const std::size_t bytes = victim.held_;
  victim.evicted_ = true;
  victim.held_ = 0;
  held_ -= bytes;
  unlink(victim);
  victim.holder_.LineEvicted(bytes);
}

// The line that grew, unless another holds more.
LineShare& LineBudget::largest(LineShare& grown) const {
  LineShare* found = &grown;
  for (LineShare* share = first_; share != nullptr; share = share->next_) {
    if (share->held_ > found->held_) found = share;
  }
  return *found;
}

void LineBudget::link(LineShare& share) {
  share.next_ = first_;
  if (first_ != nullptr) first_->previous_ = &share;
  first_ = &share;
}

void LineBudget::unlink(LineShare& share) {
  if (share.previous_ != nullptr) share.previous_->next_ = share.next_;
  if (share.next_ != nullptr) share.next_->previous_ = share.previous_;
  if (first_ == &share) first_ = share.next_;
  share.previous_ = share.next_ = nullptr;
}

bool LineShare::Hold(std::size_t bytes) {
  if (evicted_) return false;
  if (bytes == held_) return true;
  const std::size_t from = held_;
  // Set before the call, because largest() compares the new size.
  held_ = bytes;
  budget_->change(*this, from, bytes);
  return !evicted_;
}

}  // namespace sb::ipc
