/*
 * Each call hands out the stored pause and prepares the following one.
 */
#include "lib/infrastructure/execution/retry_pause.h"

#include <algorithm>

namespace sb::execution {

std::chrono::milliseconds PauseSchedule::After(std::chrono::steady_clock::duration lasted) {
  if (lasted >= pause_.served) next_ = std::chrono::milliseconds(0);
  const std::chrono::milliseconds pause = next_;
  // With the defaults, 640 doubles to 1280 and is cut to 1000.
  next_ = next_.count() == 0 ? pause_.first : std::min(next_ * 2, pause_.longest);
  return pause;
}

}  // namespace sb::execution
