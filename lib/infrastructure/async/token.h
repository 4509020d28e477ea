#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "lib/infrastructure/async/chan.h"

namespace sb::async {

struct Unit {};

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
  Chan<Unit>& Done() { return done_; }

 private:
  // Keeps the chain to the ancestors alive while a descendant lives; parents
  // hold their children only weakly.
  std::shared_ptr<CancellationToken> parent_;
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::vector<std::weak_ptr<CancellationToken>> children_;
  Chan<Unit> done_;
};

}  // namespace sb::async
