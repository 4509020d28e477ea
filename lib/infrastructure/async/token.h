#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "lib/infrastructure/async/blocking_mutex.h"
#include "lib/infrastructure/async/chan.h"

namespace sb::async {

// A cancellation token: cancelled once, by its own Cancel or its parent's.
// Its done notification is a channel that is closed on cancellation, so it
// can be one case of a select.
class CancellationToken : public std::enable_shared_from_this<CancellationToken> {
 public:
  static std::shared_ptr<CancellationToken> Make();

  // A child that is cancelled with this token; cancelling the child leaves this one alone.
  std::shared_ptr<CancellationToken> Derive();
  void Cancel();
  bool Cancelled() const;
  // Calls `callback` once, on the cancelling thread, when the token is
  // cancelled (at once when it already is), unless it was removed before.
  std::uint64_t OnCancel(std::function<void()> callback);
  void RemoveOnCancel(std::uint64_t id);
  Chan<Unit>& Done() { return done_; }

 private:
  // Keeps the chain to the ancestors alive while a descendant lives; parents
  // hold their children only weakly.
  std::shared_ptr<CancellationToken> parent_;
  mutable BlockingMutex mutex_;
  bool cancelled_ = false;
  std::vector<std::weak_ptr<CancellationToken>> children_;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks_;
  std::uint64_t next_callback_ = 1;  // 0 stands for a callback already made
  Chan<Unit> done_;
};

}  // namespace sb::async
