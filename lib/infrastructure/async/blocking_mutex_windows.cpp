/*
 * Implements the sleeping and waking of the blocking locks with the Windows address wait.
 */
#include "lib/infrastructure/async/blocking_mutex.h"

#include <windows.h>

namespace sb::async::internal {

// WaitOnAddress compares raw bytes, so the atomic must be as large as its integer.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

void SleepWhile(std::atomic<std::uint32_t>& word, std::uint32_t value) {
  WaitOnAddress(&word, &value, sizeof value, INFINITE);
}
void WakeOne(std::atomic<std::uint32_t>& word) { WakeByAddressSingle(&word); }
void WakeAll(std::atomic<std::uint32_t>& word) { WakeByAddressAll(&word); }

}  // namespace sb::async::internal
