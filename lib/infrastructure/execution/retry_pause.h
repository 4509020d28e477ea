#pragma once

#include <chrono>

namespace sb::execution {

// How the retry strategy pauses between runs that keep failing quickly: the
// first rerun at once, then `first`, doubling up to `longest`. A run that
// lasted at least `served` starts the pauses afresh.
struct RetryPause {
  std::chrono::milliseconds first{10};
  std::chrono::milliseconds longest{1000};
  std::chrono::milliseconds served{1000};
};

// The pause before each next run, from how long the runs before it lasted.
class PauseSchedule {
 public:
  explicit PauseSchedule(RetryPause pause) : pause_(pause) {}

  std::chrono::milliseconds After(std::chrono::steady_clock::duration lasted);

 private:
  RetryPause pause_;
  std::chrono::milliseconds next_{0};
};

}  // namespace sb::execution
