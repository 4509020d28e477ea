#include "lib/infrastructure/async/blocking_mutex.h"

namespace sb::async::internal {

// On Linux, libstdc++ waits on the word itself with a futex.
void SleepWhile(std::atomic<std::uint32_t>& word, std::uint32_t value) { word.wait(value, std::memory_order_relaxed); }
void WakeOne(std::atomic<std::uint32_t>& word) { word.notify_one(); }
void WakeAll(std::atomic<std::uint32_t>& word) { word.notify_all(); }

}  // namespace sb::async::internal
