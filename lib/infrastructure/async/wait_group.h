#pragma once

#include <memory>
#include <mutex>

#include <asio/awaitable.hpp>

#include "lib/infrastructure/async/chan.h"
#include "lib/infrastructure/async/small_mutex.h"

namespace sb::async {

// Waits until as many Done calls as were added have come.
class WaitGroup {
 public:
  void Add(int n);
  void Done() { Add(-1); }
  asio::awaitable<void> Wait();

 private:
  SmallMutex mutex_;
  int count_ = 0;
  std::shared_ptr<Chan<Unit>> zero_;  // closed when the count drops to 0
};

}  // namespace sb::async
