#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <optional>

#include <asio/awaitable.hpp>

#include "lib/infrastructure/async/blocking_mutex.h"
#include "lib/infrastructure/async/completion.h"

namespace sb::async {
namespace internal {

// One suspended select (or plain send/receive). Exactly one of its cases can
// claim it; whoever claims it fills the case's result, then resumes it.
struct Waiter {
  std::atomic<bool> fired{false};
  // Set by a cancellation that claimed the waiter: no case fired.
  bool cancelled = false;
  // The suspending select and the claimant each hold one share; whoever lets
  // go last posts the resumption, so the select's frame is never resumed
  // while it is still registering on its channels.
  std::atomic<int> holds{2};
  std::size_t index = 0;
  Completion completion;

  bool Claim() {
    bool expected = false;
    return fired.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
  }
  void Release() {
    if (holds.fetch_sub(1, std::memory_order_acq_rel) == 1) completion.Post();
  }
};

struct WaitNode;

// What a select does with one kind of case, shared by every case of that
// kind. Every function is called with the case's channel locked, except
// unlink, which takes the lock itself.
struct CaseKind {
  BlockingMutex& (*mutex)(WaitNode* node);
  bool (*try_now)(WaitNode* node);
  void (*enqueue)(WaitNode* node);
  void (*unlink)(WaitNode* node);
};

// A case of a select, queued on its channel while the select waits.
struct WaitNode {
  explicit WaitNode(const CaseKind& k) : kind(&k) {}

  const CaseKind* kind;
  WaitNode* prev = nullptr;
  WaitNode* next = nullptr;
  bool linked = false;
  Waiter* waiter = nullptr;
  std::size_t index = 0;

  // Called by the claimant after it filled the case's result.
  void Fire() {
    waiter->index = index;
    waiter->Release();
  }
};

class WaitList {
 public:
  void PushBack(WaitNode* node);
  void Remove(WaitNode* node);
  // Unlinks queued nodes until one whose select it can claim; null if none.
  WaitNode* ClaimFront();

 private:
  WaitNode* head_ = nullptr;
  WaitNode* tail_ = nullptr;
};

inline constexpr std::size_t kMaxCases = 4;

// A waiting select's frame holds this list for as long as it waits, so it is
// one pointer per case; what a case does is reached through its kind.
struct CaseList {
  std::array<WaitNode*, kMaxCases> nodes;
  std::size_t size;
};

asio::awaitable<std::size_t> SelectCases(CaseList cases);

// The two steps of a select, for a single case that waits in its caller's
// frame (which holds the waiter) instead of a select frame of its own:
// TryOrEnqueue takes a case that can proceed at once, or else queues every
// case for the waiter; WaitForClaim then suspends until a claimant fired one
// or a cancellation claimed the waiter. A cancelled wait fired no case:
// EndCancelledWait takes them all out of their channels and throws.
std::optional<std::size_t> TryOrEnqueue(const CaseList& cases, Waiter& waiter);
asio::awaitable<void> WaitForClaim(Waiter& waiter);
[[noreturn]] void EndCancelledWait(const CaseList& cases);
// Called where a wait that could not begin (out of memory) is caught: takes
// its cases out of their channels, which would otherwise keep them after
// their frame is gone, and throws the exception on.
[[noreturn]] void EndFailedWait(const CaseList& cases);
std::optional<std::size_t> TrySelectCases(const CaseList& cases);

}  // namespace internal

// Waits until exactly one of the cases proceeds and returns its position.
// A case that loses takes and delivers nothing. The cases and their
// channels must outlive the wait (they are locals of the waiting coroutine).
// A cancellation through the wait's cancellation slot (as `co_await (select
// || timer)` emits when the timer fires) that comes before any case
// proceeded ends the wait with nothing taken or delivered: it throws
// system_error operation_aborted, as asio's own operations do under
// use_awaitable. Once a case has proceeded, the select completes as usual;
// `||` then drops its result if the timer completed first in the same turn,
// so a wait that must not lose a value takes the time as a case (After).
template <typename... Cases>
asio::awaitable<std::size_t> Select(Cases&... cases) {
  static_assert(sizeof...(Cases) >= 1 && sizeof...(Cases) <= internal::kMaxCases);
  return internal::SelectCases(internal::CaseList{{static_cast<internal::WaitNode*>(&cases)...},
                                                  sizeof...(Cases)});
}

// The select with a default case: the position of a case that could proceed
// at once, or nothing.
template <typename... Cases>
std::optional<std::size_t> TrySelect(Cases&... cases) {
  static_assert(sizeof...(Cases) >= 1 && sizeof...(Cases) <= internal::kMaxCases);
  return internal::TrySelectCases(internal::CaseList{{static_cast<internal::WaitNode*>(&cases)...},
                                                     sizeof...(Cases)});
}

}  // namespace sb::async
