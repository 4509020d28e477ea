#include "lib/infrastructure/async/select.h"

#include <functional>
#include <system_error>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/use_awaitable.hpp>

namespace sb::async::internal {

void WaitList::PushBack(WaitNode* node) {
  node->prev = tail_;
  node->next = nullptr;
  (tail_ ? tail_->next : head_) = node;
  tail_ = node;
  node->linked = true;
}

void WaitList::Remove(WaitNode* node) {
  (node->prev ? node->prev->next : head_) = node->next;
  (node->next ? node->next->prev : tail_) = node->prev;
  node->prev = node->next = nullptr;
  node->linked = false;
}

WaitNode* WaitList::ClaimFront() {
  while (head_) {
    WaitNode* node = head_;
    Remove(node);
    if (node->waiter->Claim()) return node;
  }
  return nullptr;
}

namespace {

// Several channels are locked in address order, so two selects never wait on
// each other's locks; a channel named twice is locked once.
class Locks {
 public:
  // An insertion that skips duplicates: there are at most four.
  explicit Locks(const CaseList& cases) {
    for (std::size_t i = 0; i < cases.size; ++i) Insert(&cases.nodes[i]->kind->mutex(cases.nodes[i]));
  }
  void Lock() {
    for (std::size_t i = 0; i < size_; ++i) mutexes_[i]->lock();
  }
  void Unlock() {
    for (std::size_t i = size_; i-- > 0;) mutexes_[i]->unlock();
  }

 private:
  void Insert(BlockingMutex* mutex) {
    std::size_t at = 0;
    while (at < size_ && std::less<>()(mutexes_[at], mutex)) ++at;
    if (at < size_ && mutexes_[at] == mutex) return;
    for (std::size_t i = size_; i > at; --i) mutexes_[i] = mutexes_[i - 1];
    mutexes_[at] = mutex;
    ++size_;
  }

  std::array<BlockingMutex*, kMaxCases> mutexes_{};
  std::size_t size_ = 0;
};

// Rotates the first case tried, so no case of a select has priority.
std::size_t FirstCase(std::size_t size) {
  thread_local std::size_t turn = 0;
  return size == 1 ? 0 : turn++ % size;
}

std::optional<std::size_t> TryReady(const CaseList& cases) {
  const std::size_t first = FirstCase(cases.size);
  for (std::size_t k = 0; k < cases.size; ++k) {
    const std::size_t i = (first + k) % cases.size;
    if (cases.nodes[i]->kind->try_now(cases.nodes[i])) return i;
  }
  return std::nullopt;
}

// Sits in a waiting select's cancellation slot. A cancellation claims the
// waiter as a counterpart would, so exactly one of them ends the wait; one
// that comes after a counterpart's claim leaves the exchanged value alone.
class CancelWait {
 public:
  explicit CancelWait(Waiter& waiter) : waiter_(&waiter) {}

  void operator()(asio::cancellation_type type) {
    constexpr asio::cancellation_type kEnds =
        asio::cancellation_type::terminal | asio::cancellation_type::partial | asio::cancellation_type::total;
    if (!(type & kEnds) || !waiter_->Claim()) return;
    waiter_->cancelled = true;
    waiter_->Release();
  }

 private:
  Waiter* waiter_;
};

// Kept out of line: the waits that no one can cancel never come here.
[[gnu::cold, gnu::noinline]] void InstallCancelWait(asio::cancellation_slot slot, Waiter& waiter) {
  slot.emplace<CancelWait>(waiter);
}

}  // namespace

std::optional<std::size_t> TrySelectCases(const CaseList& cases) {
  Locks locks(cases);
  locks.Lock();
  auto ready = TryReady(cases);
  locks.Unlock();
  return ready;
}

// A select that cannot proceed at once queues every case, all under the
// channels' locks. A claimant may fire a case before its select suspends:
// the waiter's two holds let whoever comes last resume it.
std::optional<std::size_t> TryOrEnqueue(const CaseList& cases, Waiter& waiter) {
  Locks locks(cases);
  locks.Lock();
  auto ready = TryReady(cases);
  for (std::size_t i = 0; !ready && i < cases.size; ++i) {
    WaitNode* node = cases.nodes[i];
    node->waiter = &waiter;
    node->index = i;
    node->kind->enqueue(node);
  }
  locks.Unlock();
  return ready;
}

// Only a task that can be cancelled has a connected slot: the others' waits
// cost nothing more.
asio::awaitable<void> WaitForClaim(Waiter& waiter) {
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&waiter](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) InstallCancelWait(slot, waiter);
        waiter.completion.Set(std::move(handler));
        waiter.Release();
      },
      asio::use_awaitable);
}

void UnlinkAll(const CaseList& cases) {
  for (std::size_t i = 0; i < cases.size; ++i) cases.nodes[i]->kind->unlink(cases.nodes[i]);
}

void EndCancelledWait(const CaseList& cases) {
  UnlinkAll(cases);
  throw std::system_error(asio::error::operation_aborted);
}

void EndFailedWait(const CaseList& cases) {
  UnlinkAll(cases);
  throw;
}

// The locks and the ready case live in TryOrEnqueue, not in this frame,
// which every waiting task keeps for as long as it waits.
asio::awaitable<std::size_t> SelectCases(CaseList cases) {
  Waiter waiter;
  if (const auto ready = TryOrEnqueue(cases, waiter)) co_return *ready;
  try {
    co_await WaitForClaim(waiter);
  } catch (...) {
    EndFailedWait(cases);
  }
  if (waiter.cancelled) EndCancelledWait(cases);
  // The claimant already unlinked the winning case.
  for (std::size_t i = 0; i < cases.size; ++i) {
    if (i != waiter.index) cases.nodes[i]->kind->unlink(cases.nodes[i]);
  }
  co_return waiter.index;
}

}  // namespace sb::async::internal
